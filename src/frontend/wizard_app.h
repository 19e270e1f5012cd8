// CWizardApp: the program's start-up and its wizard. There is no main window: the program is a
// loop of modal pages, each of which sets the next step before it closes. dbferry and swlift share
// the loop; each supplies its own pages.
#pragma once

class WizardPages {
 public:
  virtual ~WizardPages() = default;
  virtual void RunSystemSelect() = 0;
  virtual void RunConnectionType() = 0;
  virtual void RunUserInfo() = 0;
  virtual void RunProgress() = 0;
  // The again dialog: sets STEP_SYSTEM_SELECT or STEP_QUIT.
  virtual void RunAgain() = 0;
};

class CWizardApp {
 public:
  explicit CWizardApp(WizardPages& pages) : pages_(pages) {}

  // Start-up: the working folder and the start stamp that name this run's trace file, the first
  // step. The settings store is the caller's.
  void InitInstance();
  // The step loop; returns when the program is to end.
  void RunStepLoop();
  // The result page: the session's error text or the abort text, then the again dialog.
  void ShowTransferResult();
  // The About dialog (no page of the wizard offers it).
  void OnAppAbout();

 private:
  WizardPages& pages_;
};
