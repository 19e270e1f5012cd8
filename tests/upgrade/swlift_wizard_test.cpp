// swlift's whole wizard on its own pages with a session the test holds open: the board warning on
// the way in, the image chosen, the Wait dialog at the end, and "again" without a second warning.
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "engine/session/session_state.h"
#include "frontend/wizard_state.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"
#include "upgrade/swlift_pages.h"
#include "upgrade/upgrade_app.h"
#include "wait_texts.h"

namespace frontend_test {
namespace swlift_wizard_test {

using ::testing::ElementsAre;

class SwliftWizardTest : public FrontEndTest {};

TEST_F(SwliftWizardTest, AnUpgradeRunsFromTheBoardWarningToTheWaitDialogAndAgainWithoutASecondWarning) {
  const std::filesystem::path image = dir_ / "30A1.BIN";
  std::ofstream(image, std::ios::binary) << "ESTFBINR" << std::string(2993, '\x5A');
  SwliftPages pages(QLocale::English, HeldSession::Entries());
  CUpgradeApp wizard(pages);
  QString wait_text;
  long total_at_start = -1;
  auto ok = [](QWidget& dialog) { Click(dialog, 1); };
  auto choose_zel300 = [](QWidget& dialog) {
    Choose(dialog, 1026);
    Click(dialog, 1);
  };
  auto choose_tcp = [](QWidget& dialog) {
    Choose(dialog, 1027);
    Click(dialog, 1);
  };
  auto fill_in = [&](QWidget& dialog) {
    Control<QComboBox>(dialog, 1274).setEditText("127.0.0.9");
    Control<QLineEdit>(dialog, 1002).setText(QString::fromStdString(image.string()));
    Click(dialog, 1);
  };
  auto upgrade = [&](QWidget& dialog) {
    Click(dialog, 1012);
    ASSERT_TRUE(HeldSession::Instance().WaitStarted());
    total_at_start = g_nTotalBytes.load();
    g_strVersion.Set("XQ30P-A1.00");
    HeldSession::Instance().Release();
  };
  ModalDriver driver;
  driver.When("systemSelectDialog", choose_zel300)
      .When("boardWarningDialog", ok)
      .When("systemSelectDialog", ok)
      .When("connectionTypeDialog", choose_tcp)
      .When("userInfoDialog", fill_in)
      .When("progressDialog", upgrade)
      .When("upgradeWaitDialog",
            [&](QWidget& dialog) {
              wait_text = TextOf(dialog, 1065);
              Click(dialog, 1);
            })
      .When("againDialog", ok)
      .When("systemSelectDialog", ok)
      .When("connectionTypeDialog", [](QWidget& dialog) { Click(dialog, 2); });

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);  // the start folder takes the trace file
  HeldSession::Instance().Prepare(0, true);
  wizard.InitInstance();
  wizard.RunStepLoop();
  std::filesystem::current_path(before);

  EXPECT_THAT(driver.Shown(), ElementsAre("systemSelectDialog", "boardWarningDialog", "systemSelectDialog",
                                          "connectionTypeDialog", "userInfoDialog", "monitorDialog", "progressDialog",
                                          "upgradeWaitDialog",
                                          "againDialog", "systemSelectDialog", "connectionTypeDialog"));
  EXPECT_EQ(total_at_start, 3001);
  EXPECT_EQ(wait_text, kEnglishWait);
  EXPECT_EQ(g_strDBFilePath, image.string());
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

}  // namespace swlift_wizard_test
}  // namespace frontend_test
