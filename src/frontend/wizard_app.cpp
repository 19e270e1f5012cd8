#include "frontend/wizard_app.h"

#include <unistd.h>

#include <climits>

#include "frontend/about_dialog.h"
#include "frontend/message_box.h"
#include "frontend/session_result_texts.h"
#include "frontend/wizard_state.h"
#include "engine/session/isdn/isdn_db_session.h"
#include "engine/session/isdn/isdn_trace_files.h"
#include "engine/session/session_state.h"
#include "logging/trace_file.h"
#include "platform/clock.h"

void CWizardApp::InitInstance() {
  g_bSessionRunning = false;
  g_nProgramStep = STEP_SYSTEM_SELECT;
  char folder[PATH_MAX] = {};
  g_bStartDirValid = ::getcwd(folder, sizeof folder) != nullptr;
  g_szStartDir = g_bStartDirValid ? folder : "";
  g_szStartStamp = MakeStartStamp(platform::LocalNow());
  SetTraceLocation(g_szStartDir, g_szStartStamp);
  // The ISDN session keeps its protocol file and packet log in the start folder too.
  isdn_session::SetIsdnStartFolder(g_szStartDir, g_bStartDirValid);
  // The user's Quit reaches the ISDN session through its wait, which clears the call.
  isdn_session::SetIsdnAbortFlag(&g_bUserAbort);
}

void CWizardApp::RunStepLoop() {
  while (true) {
    switch (g_nProgramStep) {
      case STEP_DONE:
      case STEP_QUIT:
        return;
      case STEP_SYSTEM_SELECT:
        pages_.RunSystemSelect();
        break;
      case STEP_CONNECTION_TYPE:
        pages_.RunConnectionType();
        break;
      case STEP_USER_INFO:
        pages_.RunUserInfo();
        break;
      case STEP_PROGRESS:
        g_nSessionResult = -1;
        pages_.RunProgress();
        break;
      case STEP_RESULT:
        ShowTransferResult();
        break;
      default:
        ShowMessage(nullptr, "Invalid Program Step !\nProgram Halted ...", QMessageBox::Critical);
        return;
    }
  }
}

void CWizardApp::OnAppAbout() {
  CAboutDlg about;
  about.exec();
}

void CWizardApp::ShowTransferResult() {
  const int result = g_nSessionResult.load();
  if (result != 0) g_nProgramStep = STEP_PROGRESS;
  if (g_bUserAbort.exchange(false)) {
    ShowMessage(nullptr, UserAbortText(), QMessageBox::Critical);
    return;
  }
  if (const std::string_view text = SessionResultText(result); !text.empty()) {
    ShowMessage(nullptr, text, QMessageBox::Critical);
  }
  pages_.RunAgain();
}
