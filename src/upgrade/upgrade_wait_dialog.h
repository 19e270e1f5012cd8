// CUpgradeWaitDlg: what swlift shows after the exchange took the image and started to flash it.
// The exchange then resets itself; resetting it by hand before that would leave it without
// software, which is what the text warns about. OK and the close box close it. User-interface
// thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <string_view>

class QLabel;

// The text for an exchange whose version text is version: Korean for the versions sold in Korea
// (those beginning "QT", letter case as written), English for every other.
[[nodiscard]] std::string_view WaitTextFor(std::string_view version);

class CUpgradeWaitDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CUpgradeWaitDlg(QWidget* parent = nullptr);

  // Runs the dialog modally with m_strText.
  int Run();

  QString m_strText;  // static 1065, empty until set

 private:
  QLabel* text_;
};
