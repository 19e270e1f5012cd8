// CModemConfigDlg: the choice of the modem the modem link dials on. It lists the telephony lines
// that carry data-modem calls (at most 16), preselects the one chosen before, lets the technician
// look at and change a line's device and initialisation string (Properties), and on OK stores the
// chosen line's device number in "ModemConf"/"Modem", on which the modem link dials. Opening the
// dialog, Cancel, Esc and the close box store nothing.
//
// The dialog holds a telephony usage of its own from the opening until it ends (its notices are of
// no interest to it); the modem link takes a usage again for the call. One thread: the GUI thread.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

#include "platform/telephony/telephony.h"

class QComboBox;

class CModemConfigDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxLines = 16;

  // On the process's telephony service.
  explicit CModemConfigDlg(QWidget* parent = nullptr);
  ~CModemConfigDlg() override;

  // Builds the list and runs the dialog modally: QDialog::Accepted after OK, Rejected otherwise.
  int Run();

  void accept() override;  // OK
  void reject() override;  // Cancel, Esc and the close box

 private:
  void OnInitDialog();
  void OnProperties();
  // The line's capabilities on the dialog's usage; false when the line agrees on no API version
  // of the program's range or cannot tell.
  [[nodiscard]] bool GetLineDevCaps(std::uint32_t device, platform::telephony::LineCaps& caps);
  void ShutdownUsage();

  platform::telephony::TelephonyService& telephony_;
  QComboBox* m_cbModem;
  int m_nLineCount = 0;
  std::array<std::uint32_t, kMaxLines> m_dwDeviceID{};
  std::array<std::string, kMaxLines> m_strLineName;
  platform::telephony::UsageId m_hLineApp = 0;
};
