// The again dialog after a session: Yes starts over at the system selection, No (or Esc) ends
// the program. In dbferry it cannot be closed by its title bar.
#pragma once

#include <QDialog>

class CAgainDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAgainDlg(QWidget* parent = nullptr);

  void accept() override;
  void reject() override;
};
