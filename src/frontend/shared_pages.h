// SharedPages: the wizard pages both programs show, one object of each dialog for the whole run,
// as the step loop shows them. A program hands in what is its own: what happens when a system is
// chosen, the session of each link, and the report of a session that succeeded (and, where it has its
// own, the text of one that failed).
#pragma once

#include <memory>

#include "engine/session/session_worker.h"
#include "frontend/progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/wizard_app.h"

class CConnectionTypeDlg;
class CIsdnSettingsDlg;
class CUserInfoDlg;

class SharedPages : public WizardPages {
 public:
  SharedPages(CSystemSelDlg::ChosenHook on_system_chosen, const SessionEntries& sessions,
              CProgressInfoDlg::SuccessReport report_success, CProgressInfoDlg::FailureText failure_text = {});
  ~SharedPages() override;

  void RunSystemSelect() override;
  void RunConnectionType() override;
  void RunUserInfo() override;
  void RunProgress() override;
  void RunAgain() override;

  [[nodiscard]] CProgressInfoDlg& Progress() { return *progress_; }

 private:
  std::unique_ptr<CSystemSelDlg> system_select_;
  std::unique_ptr<CConnectionTypeDlg> connection_type_;
  std::unique_ptr<CIsdnSettingsDlg> isdn_settings_;
  std::unique_ptr<CUserInfoDlg> user_info_;
  std::unique_ptr<CProgressInfoDlg> progress_;
};
