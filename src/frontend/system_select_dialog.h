// The first page: which exchange model is served. OK stores "System Type" (and resets what the
// last negotiation learned of the exchange's version); Cancel ends the program.
#pragma once

#include <QDialog>

class QButtonGroup;

class CSystemSelDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CSystemSelDlg(QWidget* parent = nullptr);
  // Runs the page modally from the stored choice.
  int Run();

  void accept() override;
  void reject() override;

 private:
  QButtonGroup* systems_;
};
