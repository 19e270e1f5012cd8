// Pictures of every dialog of dbferry, drawn on the offscreen platform into the build folder, so a
// person can look at the pages without running the program. The test prints the folder.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <iostream>

#include "dbtool/dbferry_pages.h"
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
#include "engine/session/session_state.h"
#include "dialog_pictures.h"
#include "front_end_fixture.h"
#include "logging/status_lines.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace dialog_gallery_test {

class DialogGalleryTest : public FrontEndTest {
 protected:
  void SaveShown(QWidget& widget, const QString& name) { pictures_.SaveShown(widget, name); }

  DialogPictures pictures_{DBTOOL_GALLERY_DIR};
};

TEST_F(DialogGalleryTest, EveryDialogIsDrawnIntoAPicture) {
  ASSERT_TRUE(QDir().mkpath(DBTOOL_GALLERY_DIR));
  profile_.Write(settings::kSystemType, 0);
  profile_.Write(settings::kConnectionType, 0);
  profile_.Write(settings::kDbFileName, "/home/site/exchange.usr");
  profile_.WriteString("NO_Section", "NO1", "0312345678");
  profile_.WriteString("NO_Section", "NO2", "0298765432");
  g_strDBFilePath = "/home/site/exchange.usr";
  g_strRemoteAddress = "0312345678";
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  ModalDriver driver;
  pictures_.SaveSharedPages(driver, progress, {"Waiting for the prompt", "....", "Waiting for the prompt...Success"});
  driver.When("messageBox", pictures_.Take("message_box")).When("messageBox", pictures_.Take("message_box_failure"));
  ShowMessage(nullptr, "Success to up/download DB !", QMessageBox::Information);
  ShowMessage(nullptr, "Fail to up/download DB !\nSee Monitor dialog or trace file", QMessageBox::Warning);

  CDefaultWarnDlg warning;
  SaveShown(warning, "default_warning");
  CAgainDlg again;
  SaveShown(again, "again");
  CAboutDlg about;
  SaveShown(about, "about");
  CStillInProgressDlg still_in_progress;
  SaveShown(still_in_progress, "still_in_progress");
  pictures_.SaveModemDialogs(driver);
  pictures_.SaveFileTransferring("/home/site/exchange.usr", 1507328);

  EXPECT_EQ(pictures_.Saved().size(), 15);
  std::cout << "Pictures of the dialogs: " << DBTOOL_GALLERY_DIR << std::endl;
  RecordProperty("gallery", DBTOOL_GALLERY_DIR);
}

}  // namespace dialog_gallery_test
}  // namespace frontend_test
