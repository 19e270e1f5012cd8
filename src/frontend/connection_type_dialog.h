// The second page: the link and the direction of the transfer. Select stores them ("Connection
// Type", "UpDown Select") unless the chosen system cannot use the link; Terminate ends the program.
#pragma once

#include <QDialog>

class QButtonGroup;

class CConnectionTypeDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CConnectionTypeDlg(QWidget* parent = nullptr);
  int Run();

  void accept() override;
  void reject() override;

 private:
  QButtonGroup* links_;
  QButtonGroup* directions_;
};
