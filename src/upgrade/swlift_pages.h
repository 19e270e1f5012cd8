// swlift's wizard pages: the shared pages with swlift's own two dialogs: the board warning before
// a ZEL-300 is upgraded (once per run) and the Wait dialog after a good upgrade. The language of
// the user's system, which picks the warning's texts, is handed in, so tests choose it.
#pragma once

#include <QLocale>
#include <memory>

#include "engine/session/session_worker.h"
#include "frontend/shared_pages.h"

class CBoardWarningDlg;
class QWidget;

// swlift's report of an upgrade the exchange took: the Wait dialog over the progress dialog, in
// the language the exchange's version text calls for.
void ReportUpgradeSuccess(QWidget& progress);

class SwliftPages final : public SharedPages {
 public:
  SwliftPages(QLocale::Language language, const SessionEntries& sessions);
  ~SwliftPages() override;

 private:
  // The system page's look at the choice: true when the board warning was shown.
  bool OnSystemChosen(int system_type);

  QLocale::Language language_;
  bool board_warning_shown_ = false;  // for the whole run, also after "again"
  std::unique_ptr<CBoardWarningDlg> board_warning_;
};
