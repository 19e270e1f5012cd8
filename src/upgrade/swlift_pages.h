// swlift's wizard pages: one object of each dialog for the whole run, as the step loop shows them,
// and swlift's own two: the board warning before a ZEL-300 is upgraded (once per run) and the Wait
// dialog after a good upgrade. The language of the user's system, which picks the warning's texts,
// is handed in, so tests choose it.
#pragma once

#include <QLocale>
#include <memory>

#include "engine/session/session_worker.h"
#include "frontend/wizard_app.h"

class CBoardWarningDlg;
class CConnectionTypeDlg;
class CIsdnSettingsDlg;
class CProgressInfoDlg;
class CSystemSelDlg;
class CUserInfoDlg;
class QWidget;

// swlift's report of an upgrade the exchange took: the Wait dialog over the progress dialog, in
// the language the exchange's version text calls for.
void ReportUpgradeSuccess(QWidget& progress);

class SwliftPages final : public WizardPages {
 public:
  SwliftPages(QLocale::Language language, const SessionEntries& sessions);
  ~SwliftPages() override;

  void RunSystemSelect() override;
  void RunConnectionType() override;
  void RunUserInfo() override;
  void RunProgress() override;
  void RunAgain() override;

  [[nodiscard]] CProgressInfoDlg& Progress() { return *progress_; }

 private:
  // The system page's look at the choice: true when the board warning was shown.
  bool OnSystemChosen(int system_type);

  QLocale::Language language_;
  bool board_warning_shown_ = false;  // for the whole run, also after "again"
  std::unique_ptr<CBoardWarningDlg> board_warning_;
  std::unique_ptr<CSystemSelDlg> system_select_;
  std::unique_ptr<CConnectionTypeDlg> connection_type_;
  std::unique_ptr<CIsdnSettingsDlg> isdn_settings_;
  std::unique_ptr<CUserInfoDlg> user_info_;
  std::unique_ptr<CProgressInfoDlg> progress_;
};
