// CProgressInfoDlg: the progress page. It shows what the user chose and, while a session runs,
// the exchange's version, the status, retries, byte counts and a progress bar. Start runs the
// session on the worker thread; the dialog is the session's host: it shows the session's message
// boxes and runs each data phase's file-transferring dialog on the user-interface thread while the
// worker waits, and hands every status line to the monitor. At a session's end it reports the
// outcome: a failure in the program's text, a success through the program's own report. On the
// modem link, Start first has the user choose the modem and dials it; the call is hung up when
// the session ends and when the user quits.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "engine/host/session_host.h"
#include "engine/session/session_worker.h"
#include "links/modem/modem.h"
#include "logging/status_lines.h"

class CMonitorDlg;
class CStillInProgressDlg;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CProgressInfoDlg : public QDialog, public SessionHost, public StatusLineListener {
  Q_OBJECT
 public:
  // Shows the program's report of a successful session, modal over the dialog.
  using SuccessReport = std::function<void(QWidget& dialog)>;
  // The text of the failure box at the end of a session that did not succeed; empty: the
  // program's failure text.
  using FailureText = std::function<std::string_view()>;

  CProgressInfoDlg(const SessionEntries& sessions, SuccessReport report_success, FailureText failure_text = {},
                   QWidget* parent = nullptr);
  ~CProgressInfoDlg() override;

  int Run();

  // SessionHost, called on the worker thread.
  void SessionFinished() override;
  bool Ask(std::string_view text, AskButtons buttons) override;
  int RunTransfer(const TransferRequest& request, TransferResult& result) override;
  void Notify(std::string_view text) override;
  void UsbRemoved() override;

  // StatusLineListener, called on any thread.
  void PostTraceLine(int slot, std::string_view text) override;

  [[nodiscard]] CMonitorDlg& Monitor() { return *monitor_; }

  void accept() override;  // Enter
  void reject() override;  // Esc, close

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PrepareSessionInfo();
  void FillInfoFields();
  void RefreshProgress();
  void OnStart();
  // The modem link's part of Start: the modem dialog, then the dial. True when the call is up.
  [[nodiscard]] bool DialModem();
  void HangUpModem();
  void OnSessionFinished();
  // The failure box: the program's text and the session's reason, clear of its open notices.
  void ShowFailureReport();
  // Places a data phase's window where it and the monitor leave each other's buttons in view.
  void PlaceBesideMonitor(QDialog& dialog) const;
  void OnUsbRemoved();
  void OnBack();
  void OnQuit();
  void Place();
  [[nodiscard]] bool SessionRunning() const;

  const SessionEntries& sessions_;
  SuccessReport report_success_;
  FailureText failure_text_;
  std::unique_ptr<CMonitorDlg> monitor_;
  std::unique_ptr<CStillInProgressDlg> still_in_progress_;
  links::CModem modem_;  // the modem link's call, for the whole run
  // While the modem dials, the dialog only keeps its window painted: no key or button ends it.
  bool dialling_ = false;
  std::thread worker_;
  QTimer refresh_;

  QLineEdit* file_name_;
  QLabel* file_label_;
  QLineEdit* remote_;
  QLabel* link_label_;
  QLineEdit* system_;
  QLineEdit* version_;
  QLineEdit* status_;
  QLineEdit* retry_;
  QLineEdit* total_;
  QLineEdit* current_;
  QProgressBar* progress_;
  QLabel* reset_warning_ = nullptr;  // only where the program offers the reset
  QPushButton* start_;
  QPushButton* back_;
  QPushButton* monitor_button_;
  QPushButton* quit_;
};
