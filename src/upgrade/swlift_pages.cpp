#include "upgrade/swlift_pages.h"

#include "engine/session/session_state.h"
#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/dialog_util.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "platform/program_variant.h"
#include "upgrade/board_warning_dialog.h"
#include "upgrade/upgrade_wait_dialog.h"

void ReportUpgradeSuccess(QWidget& progress) {
  CUpgradeWaitDlg wait(&progress);
  wait.m_strText = Text(WaitTextFor(g_strVersion.Get()));
  wait.Run();
}

SwliftPages::SwliftPages(QLocale::Language language, const SessionEntries& sessions)
    : language_(language),
      board_warning_(std::make_unique<CBoardWarningDlg>(language)),
      system_select_(std::make_unique<CSystemSelDlg>([this](int system_type) { return OnSystemChosen(system_type); })),
      connection_type_(std::make_unique<CConnectionTypeDlg>()),
      isdn_settings_(std::make_unique<CIsdnSettingsDlg>()),
      user_info_(std::make_unique<CUserInfoDlg>([this] { isdn_settings_->Run(); })),
      progress_(std::make_unique<CProgressInfoDlg>(sessions, ReportUpgradeSuccess)) {}

SwliftPages::~SwliftPages() = default;

bool SwliftPages::OnSystemChosen(int system_type) {
  if (platform::Variant().SystemKindOf(system_type) != SystemKind::kZel300) return false;
  const BoardWarningTexts texts = BoardWarningFor(language_);
  board_warning_->m_strTitle = Text(texts.title);
  board_warning_->m_strText = Text(texts.text);
  if (board_warning_shown_) return false;
  // The warning decides the next page: OK leaves the step (the system page again), Esc moves on.
  board_warning_->Run();
  board_warning_shown_ = true;
  return true;
}

void SwliftPages::RunSystemSelect() { system_select_->Run(); }
void SwliftPages::RunConnectionType() { connection_type_->Run(); }
void SwliftPages::RunUserInfo() { user_info_->Run(); }
void SwliftPages::RunProgress() { progress_->Run(); }

void SwliftPages::RunAgain() {
  CAgainDlg again;
  again.exec();
}
