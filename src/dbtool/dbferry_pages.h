// dbferry's wizard pages: one object of each dialog for the whole run, as the step loop shows them.
#pragma once

#include <memory>

#include "frontend/wizard_app.h"

class CAgainDlg;
class CConnectionTypeDlg;
class CIsdnSettingsDlg;
class CProgressInfoDlg;
class CSystemSelDlg;
class CUserInfoDlg;
class QWidget;

// dbferry's report of a session that moved the database: a message box over the progress dialog.
void ReportDatabaseSuccess(QWidget& progress);

class DbferryPages final : public WizardPages {
 public:
  DbferryPages();
  ~DbferryPages() override;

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
