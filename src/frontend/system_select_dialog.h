// The first page: which exchange model is served. OK stores "System Type" (and, where the program
// says so, resets what the last negotiation learned of the exchange's version); Cancel ends the
// program. A program may look at the choice before the wizard goes on (swlift's board warning).
#pragma once

#include <QDialog>
#include <functional>

class QButtonGroup;

class CSystemSelDlg : public QDialog {
  Q_OBJECT
 public:
  // Runs after OK has stored the choice ("System Type" value); true ends the page without
  // changing the wizard's step, so the step loop shows whatever the function left in it.
  using ChosenHook = std::function<bool(int system_type)>;

  explicit CSystemSelDlg(ChosenHook on_chosen = {}, QWidget* parent = nullptr);
  // Runs the page modally from the stored choice.
  int Run();

  void accept() override;
  void reject() override;

 private:
  ChosenHook on_chosen_;
  QButtonGroup* systems_;
};
