// CBoardWarningDlg: swlift's warning before a ZEL-300 is upgraded. Software from version 3.7 on
// shuts a ZEL-300 down unless its main board is an RCUN, so the user is asked once per run to check
// the board. The texts and the caption follow the language of the user's system (Korean, English,
// or any other, which reads English under the dialog's own caption).
//
// OK closes the warning and leaves the wizard's step as it was (the system page shows again); Esc
// and the close box go on to the connection-type page. User-interface thread only.
#pragma once

#include <QDialog>
#include <QLocale>
#include <QString>
#include <string_view>

class QLabel;

struct BoardWarningTexts {
  std::string_view title;    // above the text
  std::string_view text;
  std::string_view caption;
};

[[nodiscard]] BoardWarningTexts BoardWarningFor(QLocale::Language language);

class CBoardWarningDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CBoardWarningDlg(QLocale::Language language, QWidget* parent = nullptr);

  // Runs the warning modally with the members' texts and the caption of the language.
  int Run();

  void accept() override;  // OK, Enter
  void reject() override;  // Esc, the close box

  QString m_strText;   // the warning (static 1066)
  QString m_strTitle;  // the line above it (static 1068)

 private:
  QLocale::Language language_;
  QLabel* title_;
  QLabel* text_;
};
