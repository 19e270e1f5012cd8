// swlift's first two pages: the system list in swlift's numbering, the board warning before a
// ZEL-300 upgrade (once per run, in the language of the user's system, and where each of its
// buttons leads), and the connection-type page's text of what the PC needs for each link.
#include <QAbstractButton>
#include <QLabel>

#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/wizard_state.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"
#include "upgrade/board_warning_dialog.h"
#include "upgrade/swlift_pages.h"

namespace frontend_test {
namespace swlift_first_pages_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kZel300 = 1026, kZel100 = 1027, kZel300E = 1028, kZel20 = 1029;
constexpr int kIsdn = 1026, kTcp = 1027, kSerial = 1045, kModem = 1029, kUsb = 1028;
constexpr int kInformation = 1054, kWarningTitle = 1068, kWarningText = 1066;

bool Checked(const QWidget& dialog, int id) { return Control<QAbstractButton>(dialog, id).isChecked(); }

class SwliftFirstPagesTest : public FrontEndTest {
 protected:
  SwliftPages pages_{QLocale::English, HeldSession::Entries()};
};

TEST_F(SwliftFirstPagesTest, Zel100AndZel300EAreStoredInSwliftsNumberingWithoutTheVersionKeys) {
  struct Case {
    int radio;
    int stored;
  };
  for (const Case c : {Case{kZel100, 1}, Case{kZel300E, 2}, Case{kZel20, 3}, Case{1032, 6}}) {
    SCOPED_TRACE(c.stored);
    profile_.ForgetWrites();
    g_nProgramStep = STEP_SYSTEM_SELECT;
    ModalDriver driver;
    driver.When("systemSelectDialog", [&](QWidget& dialog) {
      Choose(dialog, c.radio);
      Click(dialog, 1);
    });

    pages_.RunSystemSelect();

    EXPECT_THAT(profile_.Writes(), ElementsAre("Information/System Type=" + std::to_string(c.stored)));
    EXPECT_EQ(g_nProgramStep, STEP_CONNECTION_TYPE);
    EXPECT_THAT(driver.Shown(), ElementsAre("systemSelectDialog"));
  }
}

TEST_F(SwliftFirstPagesTest, TheFirstOkOnZel300WarnsOnceAndOkOnTheWarningShowsTheSystemPageAgain) {
  bool zel300_still_chosen = false;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [](QWidget& dialog) {
              Choose(dialog, kZel300);
              Click(dialog, 1);
            })
      .When("boardWarningDialog", [](QWidget& dialog) { Click(dialog, 1); })
      .When("systemSelectDialog",
            [&](QWidget& dialog) {
              zel300_still_chosen = Checked(dialog, kZel300);
              Click(dialog, 1);
            })
      // After a finished upgrade the user starts over on the same system: no second warning.
      .When("systemSelectDialog", [](QWidget& dialog) { Click(dialog, 1); });

  g_nProgramStep = STEP_SYSTEM_SELECT;
  pages_.RunSystemSelect();
  const int step_after_warning = g_nProgramStep;
  pages_.RunSystemSelect();
  const int step_after_second_ok = g_nProgramStep;
  g_nProgramStep = STEP_SYSTEM_SELECT;
  pages_.RunSystemSelect();

  EXPECT_EQ(step_after_warning, STEP_SYSTEM_SELECT);
  EXPECT_TRUE(zel300_still_chosen);
  EXPECT_EQ(step_after_second_ok, STEP_CONNECTION_TYPE);
  EXPECT_EQ(g_nProgramStep, STEP_CONNECTION_TYPE);
  EXPECT_THAT(driver.Shown(), ElementsAre("systemSelectDialog", "boardWarningDialog", "systemSelectDialog", "systemSelectDialog"));
  EXPECT_THAT(profile_.Writes(), ElementsAre("Information/System Type=0", "Information/System Type=0", "Information/System Type=0"));
}

TEST_F(SwliftFirstPagesTest, EscAndTheCloseBoxOnTheWarningGoStraightToTheConnectionPage) {
  for (const bool by_key : {true, false}) {
    SCOPED_TRACE(by_key ? "Esc" : "close box");
    SwliftPages pages(QLocale::English, HeldSession::Entries());
    ModalDriver driver;
    driver
        .When("systemSelectDialog",
              [](QWidget& dialog) {
                Choose(dialog, kZel300);
                Click(dialog, 1);
              })
        .When("boardWarningDialog", [by_key](QWidget& dialog) { by_key ? Press(dialog, Qt::Key_Escape) : (void)dialog.close(); });

    g_nProgramStep = STEP_SYSTEM_SELECT;
    pages.RunSystemSelect();

    EXPECT_EQ(g_nProgramStep, STEP_CONNECTION_TYPE);
  }
}

TEST_F(SwliftFirstPagesTest, TheWarningSpeaksTheLanguageOfTheUsersSystem) {
  struct Case {
    QLocale::Language language;
    const char* caption;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {QLocale::Korean, "주의", "# ZEL-300 RCU 종류를 반드시 확인하세요!",
       "현재 ZEL-300 주제어보드가 RCUN이 아닌 경우 Version 3.7이상으로의 Upgrade시 시스템이 Down되니 반드시 확인후 "
       "진행하시기 바랍니다. 만약 RCU인 경우 RCUN으로 반드시 교체후 진행바랍니다."},
      {QLocale::English, "Warning", "# Please check what kind of RCU Board is!",
       "If the main board isn't RCUN and you upgrade the version 3.7 or later, the system will shut down. So, you "
       "should replace RCU by RCUN"},
      {QLocale::German, " Warning!", "# Please check what kind of RCU Board is!",
       "If the main board isn't RCUN and you upgrade the version 3.7 or later, the system will shut down. So, you "
       "should replace RCU by RCUN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    SwliftPages pages(c.language, HeldSession::Entries());
    QString caption, title, text;
    ModalDriver driver;
    driver
        .When("systemSelectDialog",
              [](QWidget& dialog) {
                Choose(dialog, kZel300);
                Click(dialog, 1);
              })
        .When("boardWarningDialog", [&](QWidget& dialog) {
          caption = dialog.windowTitle();
          title = TextOf(dialog, kWarningTitle);
          text = TextOf(dialog, kWarningText);
          Click(dialog, 1);
        });

    g_nProgramStep = STEP_SYSTEM_SELECT;
    pages.RunSystemSelect();

    EXPECT_EQ(caption, QString::fromUtf8(c.caption));
    EXPECT_EQ(title, QString::fromUtf8(c.title));
    EXPECT_EQ(text, QString::fromUtf8(c.text));
  }
}

TEST_F(SwliftFirstPagesTest, AStoredSystemOutsideTheListNeedsAChoiceBeforeOk) {
  profile_.Write(settings::kSystemType, 7);
  profile_.ForgetWrites();
  bool none_checked = false, open_after_ok = false;
  std::vector<std::string> writes_after_ok{"not looked at"};
  ModalDriver driver;
  driver.When("systemSelectDialog", [&](QWidget& dialog) {
    none_checked = !Checked(dialog, kZel300) && !Checked(dialog, kZel100) && !Checked(dialog, kZel20);
    Click(dialog, 1);
    open_after_ok = dialog.isVisible();
    writes_after_ok = profile_.Writes();
    Choose(dialog, kZel20);
    Click(dialog, 1);
  });

  g_nProgramStep = STEP_SYSTEM_SELECT;
  pages_.RunSystemSelect();

  EXPECT_TRUE(none_checked);
  EXPECT_TRUE(open_after_ok);
  EXPECT_THAT(writes_after_ok, IsEmpty());
  EXPECT_THAT(profile_.Writes(), ElementsAre("Information/System Type=3"));
  EXPECT_EQ(g_nProgramStep, STEP_CONNECTION_TYPE);
}

TEST_F(SwliftFirstPagesTest, EachLinkRadioShowsWhatThePcNeedsAndSelectStoresOnlyTheLink) {
  struct Case {
    int radio;
    int link;
    const char* information;
  };
  const Case cases[] = {
      {kIsdn, 0, "You Selected ISDN Connection \nYour PC must have ISDN card.\n Or, you can't progress this work"},
      {kTcp, 1, "You Selected FTP Connection \nYour PC must have LAN card. \n Or, you can't progress this work"},
      {kSerial, 2, "You Selected Serial Connection.  \nYour PC must have free COM port. \n Or, you can't progress this work. \n"},
      {kModem, 3, "You Selected MODEM Connection.  \nYour PC must have a MODEM.\n Or, you can't progress this work.\n"},
      {kUsb, 4, "You Selected USB Connection.  \nYour PC must have a USB.\n Or, you can't progress this work.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    profile_.Write(settings::kConnectionType, c.link == 0 ? 2 : 0);  // another link stored
    profile_.ForgetWrites();
    QString shown;
    ModalDriver driver;
    driver.When("connectionTypeDialog", [&](QWidget& dialog) {
      Click(dialog, c.radio);  // the user's click, not only its check
      shown = TextOf(dialog, kInformation);
      Click(dialog, 1);
    });

    pages_.RunConnectionType();

    EXPECT_EQ(shown, c.information);
    EXPECT_THAT(profile_.Writes(), ElementsAre("Information/Connection Type=" + std::to_string(c.link)));
    EXPECT_EQ(g_nProgramStep, STEP_USER_INFO);
  }
}

TEST_F(SwliftFirstPagesTest, WithNothingStoredTheLinkPageOpensOnIsdnWithItsTextAndNoDirection) {
  bool isdn = false;
  QString shown;
  ModalDriver driver;
  driver.When("connectionTypeDialog", [&](QWidget& dialog) {
    EXPECT_EQ(dialog.windowTitle(), " Connection Type - Upgrade ZEL Series System");
    isdn = Checked(dialog, kIsdn);
    shown = TextOf(dialog, kInformation);
    EXPECT_EQ(dialog.findChild<QWidget*>("ctl_1062"), nullptr);
    EXPECT_EQ(dialog.findChild<QWidget*>("ctl_1063"), nullptr);
    Click(dialog, 2);
  });

  pages_.RunConnectionType();

  EXPECT_TRUE(isdn);
  EXPECT_EQ(shown, "You Selected ISDN Connection \nYour PC must have ISDN card.\n Or, you can't progress this work");
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

TEST_F(SwliftFirstPagesTest, AStoredLinkOutsideTheListShowsNoText) {
  profile_.Write(settings::kConnectionType, 7);
  QString shown{"not looked at"};
  ModalDriver driver;
  driver.When("connectionTypeDialog", [&](QWidget& dialog) {
    shown = TextOf(dialog, kInformation);
    Click(dialog, 2);
  });

  pages_.RunConnectionType();

  EXPECT_EQ(shown, "");
}

TEST_F(SwliftFirstPagesTest, Zel60AndBrixIpRefuseIsdnAndUsbInSwliftsNumbering) {
  struct Case {
    int system_type;
    int radio;
    const char* refusal;
  };
  const Case cases[] = {
      {5, kIsdn, "In ZEL-60 System, this type is not supported ! "},
      {5, kUsb, "In ZEL-60 System, this type is not supported ! "},
      {6, kIsdn, "In TOVE BRIX IP System, this type is not supported ! "},
      {6, kUsb, "In TOVE BRIX IP System, this type is not supported ! "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system_type << " " << c.radio);
    profile_.Write(settings::kSystemType, c.system_type);
    profile_.ForgetWrites();
    g_nProgramStep = STEP_CONNECTION_TYPE;
    SeenBoxes boxes;
    ModalDriver driver;
    driver
        .When("connectionTypeDialog",
              [&](QWidget& dialog) {
                Click(dialog, c.radio);
                Click(dialog, 1);
              })
        .When("messageBox", Answer(boxes))
        .When("connectionTypeDialog", [](QWidget& dialog) { Click(dialog, 2); });

    pages_.RunConnectionType();

    EXPECT_THAT(Texts(boxes), ElementsAre(c.refusal));
    EXPECT_EQ(boxes.at(0).caption, "UpgradeZEL");
    EXPECT_THAT(profile_.Writes(), IsEmpty());
  }
}

TEST_F(SwliftFirstPagesTest, TheAgainDialogCanBeClosedAndClosingEndsTheProgram) {
  CAgainDlg again;
  EXPECT_TRUE(again.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  ModalDriver driver;
  driver.When("againDialog", [](QWidget& dialog) { dialog.close(); });

  g_nProgramStep = STEP_RESULT;
  pages_.RunAgain();

  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

}  // namespace swlift_first_pages_test
}  // namespace frontend_test
