#include "frontend/message_box.h"

#include "platform/program_variant.h"

namespace {

QMessageBox::StandardButton Show(QWidget* parent, std::string_view caption, std::string_view text, QMessageBox::Icon icon,
                                 QMessageBox::StandardButtons buttons, const QString& object_name) {
  QMessageBox box(icon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), buttons, parent);
  box.setObjectName(object_name);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, std::string_view text, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons) {
  return Show(parent, platform::Variant().title, text, icon, buttons, "messageBox");
}

void ShowCaptionedMessage(QWidget* parent, std::string_view caption, std::string_view text, QMessageBox::Icon icon,
                          const QString& object_name) {
  Show(parent, caption, text, icon, QMessageBox::Ok, object_name);
}
