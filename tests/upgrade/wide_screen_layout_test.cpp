// swlift's windows on a technician's 1280 x 800 screen, on an English and on a Korean desktop:
// every wizard window, the board warning in the desktop's language, the Wait dialog and the
// "Binary File Error!" box are as wide as their captions need. These tests run in a program of
// their own whose screen is 1280 x 800.
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>

#include "desktop_locale.h"
#include "engine/session/session_state.h"
#include "engine/ui/file_transfer_dialog.h"
#include "engine/zmodem/transfer_request.h"
#include "front_end_fixture.h"
#include "shown_windows.h"
#include "frontend/about_dialog.h"
#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/still_in_progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "upgrade/board_warning_dialog.h"
#include "upgrade/swlift_pages.h"
#include "upgrade/upgrade_wait_dialog.h"

namespace frontend_test {
namespace swlift_wide_screen_layout_test {

constexpr int kFilePath = 1002, kNext = 1;

class SwliftWideScreenLayoutTest : public FrontEndTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1280, 800)) << "run with ZEL_TEST_SCREEN=1280x800";
    desktop_ = std::make_unique<DesktopLocale>(GetParam());
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kConnectionType, settings::kConnectionSerial);
  }

  void TearDown() override {
    desktop_.reset();
    FrontEndTest::TearDown();
  }

  std::unique_ptr<DesktopLocale> desktop_;
};

TEST_P(SwliftWideScreenLayoutTest, EveryWindowShowsItsCaptionWhole) {
  const QLocale::Language language = desktop_->Language();
  const std::vector<MakeWindow> makers = {
      [] { return std::make_unique<CSystemSelDlg>(); },
      [] { return std::make_unique<CConnectionTypeDlg>(); },
      [] { return std::make_unique<CUserInfoDlg>([] {}); },
      [] { return std::make_unique<CProgressInfoDlg>(HeldSession::Entries(), ReportUpgradeSuccess); },
      [] { return std::make_unique<CMonitorDlg>([] {}); },
      [] { return std::make_unique<CStillInProgressDlg>(); },
      [] { return std::make_unique<CAgainDlg>(); },
      [] { return std::make_unique<CAboutDlg>(); },
      [] { return std::make_unique<CFileTransferDlg>(TransferRequest{}); },
      [] { return std::make_unique<CUpgradeWaitDlg>(); },
      [language] { return std::make_unique<CBoardWarningDlg>(language); },
  };
  CheckEachShownWindow(makers, [&](QWidget& window) {
    EXPECT_GE(window.frameGeometry().width(), desktop_->CaptionNeeds(window.windowTitle()));
  });
}

TEST_P(SwliftWideScreenLayoutTest, TheBoardWarningShowsItsCaptionWholeInTheDesktopsLanguage) {
  CBoardWarningDlg warning(desktop_->Language());
  const BoardWarningTexts texts = BoardWarningFor(desktop_->Language());
  warning.m_strTitle = QString::fromUtf8(texts.title.data(), static_cast<qsizetype>(texts.title.size()));
  warning.m_strText = QString::fromUtf8(texts.text.data(), static_cast<qsizetype>(texts.text.size()));
  int width = 0, needs = 0;
  ModalDriver driver;
  driver.When("boardWarningDialog", [&](QWidget& dialog) {
    width = dialog.frameGeometry().width();
    needs = desktop_->CaptionNeeds(dialog.windowTitle());
    Click(dialog, 1);
  });
  warning.Run();
  EXPECT_GE(width, needs);
}

TEST_P(SwliftWideScreenLayoutTest, TheBinaryFileErrorBoxShowsTheProgramsTitleWhole) {
  g_nProgramStep = STEP_USER_INFO;
  CUserInfoDlg page([] {});
  QString text, caption;
  int width = 0;
  ModalDriver driver;
  driver
      .When("userInfoDialog",
            [&](QWidget& dialog) {
              const std::string missing = (dir_ / "missing" / "30A1.BIN").string();
              Control<QLineEdit>(dialog, kFilePath).setText(QString::fromStdString(missing));
              Click(dialog, kNext);
            })
      .When("messageBox",
            [&](QWidget& box) {
              text = static_cast<QMessageBox&>(box).text();
              caption = box.windowTitle();
              width = box.frameGeometry().width();
              static_cast<QMessageBox&>(box).button(QMessageBox::Ok)->click();
            })
      .When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 2); });

  page.Run();

  EXPECT_EQ(text, "Binary File Error!");
  EXPECT_EQ(caption, "UpgradeZEL");
  EXPECT_GE(width, desktop_->CaptionNeeds(caption));
}

INSTANTIATE_TEST_SUITE_P(Desktops, SwliftWideScreenLayoutTest,
                         ::testing::Values(Desktop::kEnglish, Desktop::kKorean), DesktopTestName);

}  // namespace swlift_wide_screen_layout_test
}  // namespace frontend_test
