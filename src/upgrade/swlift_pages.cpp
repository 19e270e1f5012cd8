#include "upgrade/swlift_pages.h"

#include "engine/session/session_state.h"
#include "frontend/dialog_util.h"
#include "platform/program_variant.h"
#include "upgrade/board_warning_dialog.h"
#include "upgrade/upgrade_report_texts.h"
#include "upgrade/upgrade_wait_dialog.h"

void ReportUpgradeSuccess(QWidget& progress) {
  CUpgradeWaitDlg wait(&progress);
  wait.m_strText = Text(WaitTextFor(g_strVersion.Get()));
  wait.Run();
}

// The system page runs the hook only when the user presses OK, after this object is whole.
SwliftPages::SwliftPages(QLocale::Language language, const SessionEntries& sessions)
    : SharedPages([this](int system_type) { return OnSystemChosen(system_type); }, sessions, ReportUpgradeSuccess,
                  UpgradeFailureText),
      language_(language),
      board_warning_(std::make_unique<CBoardWarningDlg>(language)) {}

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
