// The first two pages: the system selection and the connection type. What each shows from the
// settings, what OK writes and where the wizard goes, the links that ZEL-60 and TOVE BRIX IP
// refuse, and a stored choice that matches no radio.
#include <QAbstractButton>
#include <filesystem>

#include "frontend/connection_type_dialog.h"
#include "dbtool/dbferry_pages.h"
#include "frontend/system_select_dialog.h"
#include "frontend/wizard_app.h"
#include "frontend/wizard_state.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace system_and_link_pages_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Radio ids of the pages.
constexpr int kSystemRadios[] = {1026, 1045, 1027, 1028, 1029, 1030, 1031};  // System Type 0 ... 6
constexpr int kIsdn = 1026, kTcp = 1027, kSerial = 1045, kModem = 1029, kUsb = 1030;
constexpr int kUpload = 1062, kDownload = 1063;

bool Checked(const QWidget& dialog, int id) { return Control<QAbstractButton>(dialog, id).isChecked(); }

std::vector<int> CheckedOf(const QWidget& dialog, std::initializer_list<int> ids) {
  std::vector<int> checked;
  for (const int id : ids) {
    if (Checked(dialog, id)) checked.push_back(id);
  }
  return checked;
}

class SystemAndLinkPagesTest : public FrontEndTest {};

TEST_F(SystemAndLinkPagesTest, WithNothingStoredThePagesShowZel300IsdnAndUpload) {
  CSystemSelDlg system;
  CConnectionTypeDlg link;
  std::vector<int> system_checked, link_checked;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [&](QWidget& dialog) {
              EXPECT_EQ(dialog.windowTitle(), "System Selection - DBShuttle ZEL Series System");
              system_checked = CheckedOf(dialog, {1026, 1045, 1027, 1028, 1029, 1030, 1031});
              Click(dialog, 2);
            })
      .When("connectionTypeDialog", [&](QWidget& dialog) {
        EXPECT_EQ(dialog.windowTitle(), " Connection Type -  DBShuttle ZEL Series System");
        link_checked = CheckedOf(dialog, {kIsdn, kTcp, kSerial, kModem, kUsb, kUpload, kDownload});
        Click(dialog, 2);
      });

  system.Run();
  link.Run();

  EXPECT_THAT(system_checked, ElementsAre(1026));
  EXPECT_THAT(link_checked, ElementsAre(kIsdn, kUpload));
}

TEST_F(SystemAndLinkPagesTest, SystemOkStoresTheChoiceAndResetsWhatTheLastNegotiationLearned) {
  for (int system_type = 0; system_type < 7; ++system_type) {
    SCOPED_TRACE(system_type);
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kVersionType, 1);
    profile_.Write(settings::kDbSizeType, 3);
    profile_.ForgetWrites();
    g_nProgramStep = STEP_SYSTEM_SELECT;
    CSystemSelDlg page;
    ModalDriver driver;
    driver.When("systemSelectDialog", [&](QWidget& dialog) {
      Choose(dialog, kSystemRadios[system_type]);
      Click(dialog, 1);
    });

    page.Run();

    std::vector<std::string> expected{"Information/System Type=" + std::to_string(system_type)};
    if (system_type == 2) expected.push_back("Information/Version Type=0");  // ZEL-100
    expected.push_back("Information/DB Size Type=0");
    EXPECT_THAT(profile_.Writes(), ElementsAreArray(expected));
    EXPECT_EQ(g_nProgramStep, STEP_CONNECTION_TYPE);
    EXPECT_EQ(profile_.Get(settings::kVersionType), system_type == 2 ? 0 : 1);
  }
}

TEST_F(SystemAndLinkPagesTest, TheStoredChoicesAreShownAgain) {
  profile_.Write(settings::kSystemType, 6);
  profile_.Write(settings::kConnectionType, 3);
  profile_.Write(settings::kUpDownSelect, 1);
  CSystemSelDlg system;
  CConnectionTypeDlg link;
  std::vector<int> system_checked, link_checked;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [&](QWidget& dialog) {
              system_checked = CheckedOf(dialog, {1026, 1045, 1027, 1028, 1029, 1030, 1031});
              Click(dialog, 2);
            })
      .When("connectionTypeDialog", [&](QWidget& dialog) {
        link_checked = CheckedOf(dialog, {kIsdn, kTcp, kSerial, kModem, kUsb, kUpload, kDownload});
        Click(dialog, 2);
      });

  system.Run();
  link.Run();

  EXPECT_THAT(system_checked, ElementsAre(1031));
  EXPECT_THAT(link_checked, ElementsAre(kModem, kDownload));
}

TEST_F(SystemAndLinkPagesTest, CancelTerminateAndEscEndTheProgramAndWriteNothing) {
  for (const bool by_key : {false, true}) {
    SCOPED_TRACE(by_key ? "Esc" : "button");
    CSystemSelDlg system;
    CConnectionTypeDlg link;
    ModalDriver driver;
    auto cancel = [by_key](QWidget& dialog) { by_key ? Press(dialog, Qt::Key_Escape) : Click(dialog, 2); };
    driver.When("systemSelectDialog", cancel).When("connectionTypeDialog", cancel);

    g_nProgramStep = STEP_SYSTEM_SELECT;
    system.Run();
    EXPECT_EQ(g_nProgramStep, STEP_QUIT);
    g_nProgramStep = STEP_CONNECTION_TYPE;
    link.Run();
    EXPECT_EQ(g_nProgramStep, STEP_QUIT);

    EXPECT_THAT(profile_.Writes(), IsEmpty());
  }
}

TEST_F(SystemAndLinkPagesTest, QuitOnTheFirstPageEndsTheProgramAtOnce) {
  DbferryPages pages;
  CWizardApp wizard(pages);
  ModalDriver driver;
  driver.When("systemSelectDialog", [](QWidget& dialog) { Click(dialog, 2); });

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);  // the start folder takes the trace file
  wizard.InitInstance();
  wizard.RunStepLoop();
  std::filesystem::current_path(before);

  EXPECT_THAT(driver.Shown(), ElementsAre("systemSelectDialog"));
  EXPECT_THAT(profile_.Writes(), IsEmpty());
}

TEST_F(SystemAndLinkPagesTest, ZelSixtyAndBrixIpRefuseIsdnAndUsbAndTakeTheOtherLinks) {
  struct Case {
    int system_type;
    const char* refusal;
  };
  struct Accepted {
    int radio;
    int link;
  };
  for (const Case c : {Case{5, "In ZEL-60 System, this type is not supported ! "},
                       Case{6, "In TOVE BRIX IP System, this type is not supported ! "}}) {
    for (const Accepted accepted : {Accepted{kTcp, 1}, Accepted{kSerial, 2}, Accepted{kModem, 3}}) {
      SCOPED_TRACE(testing::Message() << "system " << c.system_type << ", link " << accepted.link);
      profile_.Write(settings::kSystemType, c.system_type);
      profile_.Write(settings::kConnectionType, 2);
      profile_.ForgetWrites();
      g_nProgramStep = STEP_CONNECTION_TYPE;
      CConnectionTypeDlg page;
      SeenBoxes boxes;
      std::vector<std::string> writes_after_refusals;
      bool isdn_kept = false;
      int step_after_refusals = -1;
      ModalDriver driver;
      driver
          .When("connectionTypeDialog",
                [&](QWidget& dialog) {
                  Choose(dialog, kIsdn);
                  Click(dialog, 1);
                })
          .When("messageBox", Answer(boxes))
          .When("connectionTypeDialog",
                [&](QWidget& dialog) {
                  isdn_kept = Checked(dialog, kIsdn);
                  Choose(dialog, kUsb);
                  Click(dialog, 1);
                })
          .When("messageBox", Answer(boxes))
          .When("connectionTypeDialog", [&](QWidget& dialog) {
            writes_after_refusals = profile_.Writes();
            step_after_refusals = g_nProgramStep;
            Choose(dialog, accepted.radio);
            Click(dialog, 1);
          });

      page.Run();

      EXPECT_THAT(Texts(boxes), ElementsAre(c.refusal, c.refusal));
      EXPECT_EQ(boxes.at(0).caption, "DBShuttleZEL");
      EXPECT_TRUE(boxes.at(0).ok_only);
      EXPECT_TRUE(isdn_kept);
      EXPECT_THAT(writes_after_refusals, IsEmpty());
      EXPECT_EQ(step_after_refusals, STEP_CONNECTION_TYPE);
      EXPECT_THAT(profile_.Writes(), ElementsAre("Information/Connection Type=" + std::to_string(accepted.link),
                                                 "Information/UpDown Select=0"));
      EXPECT_EQ(g_nProgramStep, STEP_USER_INFO);
    }
  }
}

TEST_F(SystemAndLinkPagesTest, OtherSystemsTakeIsdnAndUsb) {
  for (int system_type = 0; system_type <= 4; ++system_type) {
    for (const int radio : {kIsdn, kUsb}) {
      SCOPED_TRACE(testing::Message() << "system " << system_type << ", radio " << radio);
      profile_.Write(settings::kSystemType, system_type);
      profile_.ForgetWrites();
      CConnectionTypeDlg page;
      ModalDriver driver;
      driver.When("connectionTypeDialog", [&](QWidget& dialog) {
        Choose(dialog, radio);
        Choose(dialog, kDownload);
        Click(dialog, 1);
      });

      page.Run();

      EXPECT_THAT(profile_.Writes(), ElementsAre(radio == kIsdn ? "Information/Connection Type=0" : "Information/Connection Type=4",
                                                 "Information/UpDown Select=1"));
      EXPECT_FALSE(driver.Shown().contains("messageBox"));
    }
  }
}

TEST_F(SystemAndLinkPagesTest, AStoredChoiceWithoutARadioShowsNoneAndOkWaitsForAChoice) {
  profile_.Write(settings::kSystemType, 9);
  profile_.Write(settings::kConnectionType, 7);
  profile_.Write(settings::kUpDownSelect, 5);
  profile_.ForgetWrites();
  CSystemSelDlg system;
  CConnectionTypeDlg link;
  std::vector<int> system_checked{-1}, link_checked{-1};
  bool system_open_after_ok = false, link_open_after_select = false, link_open_with_link_only = false;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [&](QWidget& dialog) {
              system_checked = CheckedOf(dialog, {1026, 1045, 1027, 1028, 1029, 1030, 1031});
              Click(dialog, 1);
              system_open_after_ok = dialog.isVisible();
            })
      .When("systemSelectDialog",
            [&](QWidget& dialog) {
              Choose(dialog, 1028);
              Click(dialog, 1);
            })
      .When("connectionTypeDialog", [&](QWidget& dialog) {
        link_checked = CheckedOf(dialog, {kIsdn, kTcp, kSerial, kModem, kUsb, kUpload, kDownload});
        Click(dialog, 1);
        link_open_after_select = dialog.isVisible();
        Choose(dialog, kTcp);
        Click(dialog, 1);
        link_open_with_link_only = dialog.isVisible();
        Choose(dialog, kDownload);
        Click(dialog, 1);
      });

  g_nProgramStep = STEP_SYSTEM_SELECT;
  system.Run();
  link.Run();

  EXPECT_THAT(system_checked, IsEmpty());
  EXPECT_THAT(link_checked, IsEmpty());
  EXPECT_TRUE(system_open_after_ok);
  EXPECT_TRUE(link_open_after_select);
  EXPECT_TRUE(link_open_with_link_only);
  EXPECT_THAT(profile_.Writes(), ElementsAre("Information/System Type=3", "Information/DB Size Type=0",
                                             "Information/Connection Type=1", "Information/UpDown Select=1"));
  EXPECT_FALSE(driver.Shown().contains("messageBox"));
  EXPECT_EQ(g_nProgramStep, STEP_USER_INFO);
}

}  // namespace system_and_link_pages_test
}  // namespace frontend_test
