#include "frontend/shared_pages.h"

#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/user_info_dialog.h"

SharedPages::SharedPages(CSystemSelDlg::ChosenHook on_system_chosen, const SessionEntries& sessions,
                         CProgressInfoDlg::SuccessReport report_success, CProgressInfoDlg::FailureText failure_text)
    : system_select_(std::make_unique<CSystemSelDlg>(std::move(on_system_chosen))),
      connection_type_(std::make_unique<CConnectionTypeDlg>()),
      isdn_settings_(std::make_unique<CIsdnSettingsDlg>()),
      user_info_(std::make_unique<CUserInfoDlg>([this] { isdn_settings_->Run(); })),
      progress_(std::make_unique<CProgressInfoDlg>(sessions, std::move(report_success), std::move(failure_text))) {}

SharedPages::~SharedPages() = default;

void SharedPages::RunSystemSelect() { system_select_->Run(); }
void SharedPages::RunConnectionType() { connection_type_->Run(); }
void SharedPages::RunUserInfo() { user_info_->Run(); }
void SharedPages::RunProgress() { progress_->Run(); }

void SharedPages::RunAgain() {
  CAgainDlg again;
  again.exec();
}
