#include "frontend/message_box.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "engine/ui/window_caption.h"
#include "frontend/dialog_util.h"
#include "frontend/window_placement.h"
#include "platform/program_variant.h"

namespace {

QMessageBox::StandardButton Show(QWidget* parent, std::string_view caption, std::string_view text, QMessageBox::Icon icon,
                                 QMessageBox::StandardButtons buttons, const QString& object_name,
                                 const QRect& clear_of = QRect()) {
  QMessageBox box(icon, Text(caption), Text(text), buttons, parent);
  box.setObjectName(object_name);
  KeepCaptionWhole(box);
  if (!clear_of.isEmpty()) {
    // The box takes its size and its place over the parent as it is shown; then it moves aside.
    QTimer::singleShot(0, &box, [&box, clear_of] {
      const QScreen* screen = box.screen();
      if (screen == nullptr) return;
      box.move(PlaceClearOf(box.frameGeometry(), clear_of, screen->availableGeometry()));
    });
  }
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, std::string_view text, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons) {
  return Show(parent, platform::Variant().title, text, icon, buttons, "messageBox");
}

QMessageBox::StandardButton ShowMessageClearOf(QWidget* parent, std::string_view text, QMessageBox::Icon icon,
                                               const QRect& clear_of) {
  return Show(parent, platform::Variant().title, text, icon, QMessageBox::Ok, "messageBox", clear_of);
}

void ShowCaptionedMessage(QWidget* parent, std::string_view caption, std::string_view text, QMessageBox::Icon icon,
                          const QString& object_name) {
  Show(parent, caption, text, icon, QMessageBox::Ok, object_name);
}

QMessageBox* ShowNotice(QWidget* parent, const QString& text, const QString& object_name) {
  auto* box = new QMessageBox(QMessageBox::Warning, Text(platform::Variant().title), text, QMessageBox::Ok, parent);
  box->setObjectName(object_name);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  KeepCaptionWhole(*box);
  box->show();
  return box;
}
