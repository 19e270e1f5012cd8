#include "frontend/message_box.h"

#include "platform/program_variant.h"

QMessageBox::StandardButton ShowMessage(QWidget* parent, std::string_view text, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons) {
  const std::string_view title = platform::Variant().title;
  QMessageBox box(icon, QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), buttons, parent);
  box.setObjectName("messageBox");
  return static_cast<QMessageBox::StandardButton>(box.exec());
}
