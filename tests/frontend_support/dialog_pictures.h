// Pictures of dialogs for a program's gallery: each window drawn on the offscreen platform with a
// title bar above it as a window manager would draw it (a title too long for the window is cut,
// so a cut caption shows in the picture), saved as <folder>/<name>.png.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "modal_driver.h"

class CProgressInfoDlg;
class QWidget;

namespace frontend_test {

class DialogPictures {
 public:
  explicit DialogPictures(QString folder) : folder_(std::move(folder)) {}

  // A window as it is now (a modal dialog the driver holds open).
  void Save(QWidget& widget, const QString& name);
  // A dialog that is not run modally: laid out, shown for the picture, closed again.
  void SaveShown(QWidget& widget, const QString& name);

  // An action for the driver: the dialog's picture, then the dialog closed.
  [[nodiscard]] ModalDriver::Action Take(const QString& name);
  // The wizard's pages both programs show, each run modally and drawn: system selection,
  // connection type, user information, ISDN settings, and the progress dialog (left by Quit)
  // beside its monitor, which shows the status lines.
  void SaveSharedPages(ModalDriver& driver, CProgressInfoDlg& progress, const QStringList& status_lines);

  // The modem dialog listing two modems, and the properties of the first.
  void SaveModemDialogs(ModalDriver& driver);

  // The file-transferring window in the middle of sending the file at path, size bytes long.
  void SaveFileTransferring(const std::string& path, std::uint32_t size);

  [[nodiscard]] const QStringList& Saved() const { return saved_; }

 private:
  QString folder_;
  QStringList saved_;
};

}  // namespace frontend_test
