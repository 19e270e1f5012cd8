#include "dbtool/dbferry_pages.h"

#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/message_box.h"
#include "frontend/progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "engine/session/session_worker.h"

void ReportDatabaseSuccess(QWidget& progress) {
  ShowMessage(&progress, "Success to up/download DB !", QMessageBox::Information);
}

DbferryPages::DbferryPages()
    : system_select_(std::make_unique<CSystemSelDlg>()),
      connection_type_(std::make_unique<CConnectionTypeDlg>()),
      isdn_settings_(std::make_unique<CIsdnSettingsDlg>()),
      user_info_(std::make_unique<CUserInfoDlg>([this] { isdn_settings_->Run(); })),
      progress_(std::make_unique<CProgressInfoDlg>(DatabaseSessions(), ReportDatabaseSuccess)) {}

DbferryPages::~DbferryPages() = default;

void DbferryPages::RunSystemSelect() { system_select_->Run(); }
void DbferryPages::RunConnectionType() { connection_type_->Run(); }
void DbferryPages::RunUserInfo() { user_info_->Run(); }
void DbferryPages::RunProgress() { progress_->Run(); }

void DbferryPages::RunAgain() {
  CAgainDlg again;
  again.exec();
}
