// CModemLineDlg: the properties of one modem line, opened from the modem dialog's Properties. A
// line is a tty with a modem behind it: the dialog shows the line's name and lets the technician
// change its device path and the initialisation string sent before each dial. OK stores them
// through the telephony service; Cancel keeps the line as it was. One thread: the GUI thread.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string_view>

#include "platform/telephony/telephony.h"

class QLineEdit;

class CModemLineDlg : public QDialog {
  Q_OBJECT
 public:
  CModemLineDlg(platform::telephony::TelephonyService& telephony, std::uint32_t device, QWidget* parent = nullptr);

  // Shows the line's configuration and runs the dialog: QDialog::Accepted once a change is stored.
  int Run();

  void accept() override;

 private:
  platform::telephony::TelephonyService& telephony_;
  std::uint32_t device_;
  platform::telephony::LineConfig config_;
  QLineEdit* name_;
  QLineEdit* device_path_;
  QLineEdit* init_string_;
};

// What is wrong with a line's configuration as the technician typed it; empty when nothing is.
// The device is a tty path; the initialisation string an AT command of printable characters (a
// control character would end the command early and let the rest reach the modem as another).
[[nodiscard]] std::string_view ModemLineConfigProblem(const platform::telephony::LineConfig& config);
