// Pictures of every dialog of swlift, drawn on the offscreen platform into the build folder beside
// dbferry's, so a person can look at the pages without running the program: the shared dialogs as
// swlift shows them, and the board warning and the Wait dialog in English and Korean. (Without a
// Korean font on the machine the Korean letters draw as boxes; the tests compare the texts.)
#include <QCoreApplication>
#include <QDir>
#include <iostream>

#include "engine/session/session_state.h"
#include "frontend/about_dialog.h"
#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/message_box.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/still_in_progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "dialog_pictures.h"
#include "front_end_fixture.h"
#include "logging/status_lines.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "upgrade/board_warning_dialog.h"
#include "upgrade/swlift_pages.h"
#include "upgrade/upgrade_wait_dialog.h"

namespace frontend_test {
namespace dialog_gallery_test {

class SwliftGalleryTest : public FrontEndTest {
 protected:
  DialogPictures pictures_{SWLIFT_GALLERY_DIR};
};

TEST_F(SwliftGalleryTest, EveryDialogIsDrawnIntoAPicture) {
  ASSERT_TRUE(QDir().mkpath(SWLIFT_GALLERY_DIR));
  profile_.Write(settings::kSystemType, 0);
  profile_.Write(settings::kConnectionType, settings::kConnectionTcp);
  profile_.Write(settings::kBinFileName, "/home/site/30A1.BIN");
  profile_.WriteString("IP_Section", "IP1", "192.168.10.20");
  g_strDBFilePath = "/home/site/30A1.BIN";
  g_strRemoteAddress = "192.168.10.20";
  g_nTotalBytes = 1048576;
  CProgressInfoDlg progress(HeldSession::Entries(), ReportUpgradeSuccess);
  ModalDriver driver;
  pictures_.SaveSharedPages(driver, progress, {"Negotiating.", "Negotiating...Success"});
  driver.When("messageBox", pictures_.Take("message_box_failure"));
  ShowMessage(nullptr, platform::Variant().failure_report_text, QMessageBox::Warning);

  for (const auto& [language, name] : {std::pair{QLocale::English, "english"}, std::pair{QLocale::Korean, "korean"}}) {
    CBoardWarningDlg warning(language);
    const BoardWarningTexts texts = BoardWarningFor(language);
    warning.m_strTitle = QString::fromUtf8(texts.title.data(), static_cast<qsizetype>(texts.title.size()));
    warning.m_strText = QString::fromUtf8(texts.text.data(), static_cast<qsizetype>(texts.text.size()));
    driver.When("boardWarningDialog", pictures_.Take(QString("board_warning_") + name));
    warning.Run();
  }
  for (const auto& [version, name] : {std::pair{"XQ30P-A1.00", "english"}, std::pair{"QT30P-A1.00", "korean"}}) {
    CUpgradeWaitDlg wait;
    const std::string_view text = WaitTextFor(version);
    wait.m_strText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    driver.When("upgradeWaitDialog", pictures_.Take(QString("wait_") + name));
    wait.Run();
  }

  CDefaultWarnDlg default_warning;
  pictures_.SaveShown(default_warning, "default_warning");
  CAgainDlg again;
  pictures_.SaveShown(again, "again");
  CAboutDlg about;
  pictures_.SaveShown(about, "about");
  CStillInProgressDlg still_in_progress;
  pictures_.SaveShown(still_in_progress, "still_in_progress");
  pictures_.SaveModemDialogs(driver);
  pictures_.SaveFileTransferring("/home/site/30A1.BIN", 1048576);

  EXPECT_EQ(pictures_.Saved().size(), 18);
  std::cout << "Pictures of the dialogs: " << SWLIFT_GALLERY_DIR << std::endl;
  RecordProperty("gallery", SWLIFT_GALLERY_DIR);
}

}  // namespace dialog_gallery_test
}  // namespace frontend_test
