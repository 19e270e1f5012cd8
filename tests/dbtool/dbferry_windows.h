// Every window of dbferry, each made afresh: the tests that measure the windows go through them all.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "dbtool/dbferry_pages.h"
#include "engine/ui/file_transfer_dialog.h"
#include "engine/zmodem/transfer_request.h"
#include "front_end_fixture.h"
#include "shown_windows.h"
#include "frontend/about_dialog.h"
#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/still_in_progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"

namespace frontend_test {

inline std::vector<MakeWindow> EveryDbferryWindow() {
  return {
      [] { return std::make_unique<CSystemSelDlg>(); },
      [] { return std::make_unique<CConnectionTypeDlg>(); },
      [] { return std::make_unique<CUserInfoDlg>([] {}); },
      [] { return std::make_unique<CIsdnSettingsDlg>(); },
      [] { return std::make_unique<CDefaultWarnDlg>(); },
      [] { return std::make_unique<CProgressInfoDlg>(HeldSession::Entries(), ReportDatabaseSuccess); },
      [] { return std::make_unique<CMonitorDlg>([] {}); },
      [] { return std::make_unique<CStillInProgressDlg>(); },
      [] { return std::make_unique<CAgainDlg>(); },
      [] { return std::make_unique<CAboutDlg>(); },
      [] { return std::make_unique<CFileTransferDlg>(TransferRequest{}); },
  };
}

}  // namespace frontend_test
