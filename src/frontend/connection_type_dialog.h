// The second page: the link and, where the program moves data both ways, the direction of the
// transfer. Where the program has them, a text under the link radios names what the PC needs for
// the clicked link. Select stores the choices ("Connection Type", "UpDown Select") unless the chosen
// system cannot use the link; Terminate ends the program.
#pragma once

#include <QDialog>

class QButtonGroup;
class QLabel;

class CConnectionTypeDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CConnectionTypeDlg(QWidget* parent = nullptr);
  int Run();

  void accept() override;
  void reject() override;

 private:
  // The information text of a link (empty outside the list); the radio handlers of every link.
  void ShowLinkInformation(int link);

  QButtonGroup* links_;
  QButtonGroup* directions_ = nullptr;  // only where the program chooses the direction
  QLabel* information_ = nullptr;       // only where the program has the texts
};
