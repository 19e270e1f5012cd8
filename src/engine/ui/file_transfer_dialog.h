// CFileTransferDlg: the window of one data phase. It shows the transfer controller (file, sizes,
// CPS, elapsed and estimated time, status, the text progress bar), starts the transfer as it
// opens, counts the seconds, closes when the transfer ends and cancels it on Cancel, Esc or close.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <map>

#include "engine/transfer/file_transfer_controller.h"

class QLabel;
class TextProgressBar;

class CFileTransferDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CFileTransferDlg(const TransferRequest& request, QWidget* parent = nullptr);

  // Runs the dialog modally; the transfer's outcome.
  TransferResult Run();

  [[nodiscard]] FileTransferController& Controller() { return controller_; }

  void reject() override;

 private:
  void Refresh();
  void RefreshSoon();
  // The user's cancel; false when the transfer is ending by itself (a dropped call).
  [[nodiscard]] bool CancelTransfer();

  FileTransferController controller_;
  std::map<TransferControl, QLabel*> fields_;
  TextProgressBar* bar_;
  QTimer elapsed_timer_;
  std::atomic<bool> refresh_pending_{false};
};
