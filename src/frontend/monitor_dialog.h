// The monitor: a window beside the progress dialog that shows every status line of the session as
// it is written, under a row of icons, with a line of text and Cancel at its foot. Long lines wrap
// at the window's edge. Closing it only
// hides it; lines written meanwhile are kept, so opening it again during a session shows them all.
// Opening it while no session runs starts again from the banner; asking for it while it is open
// (perhaps minimised) brings it back with its text as it is.
//
// AppendLine may be called on any thread; everything else on the user-interface thread.
#pragma once

#include <QDialog>
#include <QRect>
#include <functional>
#include <mutex>

class QPlainTextEdit;

class CMonitorDlg : public QDialog {
  Q_OBJECT
 public:
  // on_closed: tells the owner that the user closed the monitor.
  explicit CMonitorDlg(std::function<void()> on_closed, QWidget* parent = nullptr);

  // Shows the window. When it is already there (also minimised), restores and raises it with its
  // text kept; otherwise opens it (from the banner when no session runs) at its place, clear of the
  // window clear_of (the progress dialog's frame; empty for none).
  void Open(const QRect& clear_of = QRect());
  // Appends a status line: lines that begin with '.' continue the current line.
  void AppendLine(const QString& line);
  [[nodiscard]] QString Contents() const;

  void accept() override {}  // Enter does not close the monitor
  void reject() override;

 private:
  void ShowText();

  std::function<void()> on_closed_;
  mutable std::mutex lock_;
  QString text_;
  bool show_pending_ = false;
  QPlainTextEdit* edit_;
};
