// The user information page: what it shows for each link and system, the checks of Next with
// their messages, what Next hands to the session and stores, and the lists of recent dial numbers
// and IP addresses.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "frontend/recent_numbers.h"
#include "frontend/user_info_dialog.h"
#include "frontend/wizard_state.h"
#include "engine/session/session_state.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace user_info_page_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kSystemField = 1000, kNumberLabel = 1055, kNumber = 1073, kPassword = 1003, kPort = 1062, kSpeed = 1061;
constexpr int kFileLabel = 1075, kFilePath = 1002, kReset = 1069, kNext = 1, kQuit = 2, kTestMethod = 3, kSettings = 4;

QStringList Items(const QWidget& dialog, int id) {
  auto& combo = Control<QComboBox>(dialog, id);
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  return items;
}

bool Enabled(const QWidget& dialog, int id) { return ControlOf(dialog, id).isEnabled(); }

class UserInfoPageTest : public FrontEndTest {
 protected:
  // Runs the page once; the driver answers it.
  void RunPage() {
    CUserInfoDlg page([this] { ++settings_opened_; });
    page.Run();
  }

  // Runs the page once: the user types the number (or address) and presses Next, which passes.
  void RunPageWithNumber(const QString& typed) {
    ModalDriver driver;
    driver.When("userInfoDialog", [&typed](QWidget& dialog) {
      Control<QComboBox>(dialog, kNumber).setEditText(typed);
      Click(dialog, kNext);
    });
    RunPage();
  }

  std::vector<std::string> RecentEntries(const RecentKeys& keys) {
    const RecentList list = LoadRecent(profile_, keys);
    return {list.entries.begin(), list.entries.begin() + list.Count()};
  }

  const RecentKeys& Numbers() { return *RecentKeysOfLink(settings::kConnectionIsdn); }
  const RecentKeys& Addresses() { return *RecentKeysOfLink(settings::kConnectionTcp); }

  void StoreNumbers(std::initializer_list<const char*> numbers, int order) {
    int i = 1;
    for (const char* number : numbers) profile_.WriteString("NO_Section", "NO" + std::to_string(i++), number);
    profile_.Write(settings::kNumberOrder, order);
  }

  int settings_opened_ = 0;
};

TEST_F(UserInfoPageTest, FirstRunShowsTheDefaultsAndRefusesTheUnnamedFile) {
  SeenBoxes boxes;
  bool open_after_refusal = false;
  ModalDriver driver;
  driver
      .When("userInfoDialog",
            [&](QWidget& dialog) {
              EXPECT_EQ(dialog.windowTitle(), " User Information - DBShuttle ZEL Series System");
              EXPECT_EQ(TextOf(dialog, kFilePath), ".USR");
              EXPECT_EQ(TextOf(dialog, kSpeed), "19200");
              EXPECT_EQ(TextOf(dialog, kPort), "COM1");
              EXPECT_EQ(TextOf(dialog, kSystemField), "ZEL-300");
              EXPECT_EQ(TextOf(dialog, kFileLabel), "Upload DB File");
              EXPECT_EQ(TextOf(dialog, kNumberLabel), "Destination No. :");  // the page's own default link
              EXPECT_EQ(TextOf(dialog, kPassword), "");
              EXPECT_FALSE(Control<QCheckBox>(dialog, kReset).isChecked());
              Click(dialog, kNext);
            })
      .When("messageBox", Answer(boxes))
      .When("userInfoDialog", [&](QWidget& dialog) {
        open_after_refusal = dialog.isVisible();
        Click(dialog, kQuit);
      });

  RunPage();

  EXPECT_THAT(Texts(boxes), ElementsAre("First binary file name is not specified !"));
  EXPECT_EQ(boxes.at(0).caption, "DBShuttleZEL");
  EXPECT_TRUE(boxes.at(0).ok_only);
  EXPECT_TRUE(open_after_refusal);
  EXPECT_THAT(profile_.Writes(), IsEmpty());
  EXPECT_EQ(g_strDBFilePath, "");
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

TEST_F(UserInfoPageTest, NextChecksSystemThenFileThenPassword) {
  struct Case {
    int system_type;
    const char* file;
    const char* password;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {9, ".USR", "1", "System Name is not specified !"},
      {0, "", "1", "First binary file name is not specified !"},
      {0, ".usr", "", "First binary file name is not specified !"},
      {0, ".Usr", "7H3k", "First binary file name is not specified !"},
      {0, "/data/site.usr", "1", "The length of ADMIN PASSWORD must be 4 or 0!"},
      {0, "/data/site.usr", "12", "The length of ADMIN PASSWORD must be 4 or 0!"},
      {0, "/data/site.usr", "123", "The length of ADMIN PASSWORD must be 4 or 0!"},
      {0, "/data/site.usr", "12345", "The length of ADMIN PASSWORD must be 4 or 0!"},
      {0, "/data/site.usr", "", nullptr},
      {0, "/data/site.usr", "7H3k", nullptr},
      {2, "a.USR", "7H3k", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system_type << " \"" << c.file << "\" \"" << c.password << "\"");
    profile_.Write(settings::kSystemType, c.system_type);
    profile_.ForgetWrites();
    g_nProgramStep = STEP_USER_INFO;
    g_AdminPassword = {'x', 'x', 'x', 'x'};
    SeenBoxes boxes;
    std::vector<std::string> writes_after_refusal{"not looked at"};
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      Control<QLineEdit>(dialog, kFilePath).setText(c.file);
      Type(dialog, kPassword, c.password);
      Click(dialog, kNext);
    });
    if (c.refusal != nullptr) {
      driver.When("messageBox", Answer(boxes)).When("userInfoDialog", [&](QWidget& dialog) {
        writes_after_refusal = profile_.Writes();
        Click(dialog, kQuit);
      });
    }

    RunPage();

    if (c.refusal != nullptr) {
      EXPECT_THAT(Texts(boxes), ElementsAre(c.refusal));
      EXPECT_THAT(writes_after_refusal, IsEmpty());
      EXPECT_EQ(g_AdminPassword, (AdminPassword{'x', 'x', 'x', 'x'}));
      EXPECT_EQ(g_nProgramStep, STEP_QUIT);
    } else {
      EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
      EXPECT_EQ(g_strDBFilePath, c.file);
      const std::string password = c.password;
      if (password.empty()) {
        EXPECT_EQ(g_AdminPassword[0], 0);
      } else {
        EXPECT_EQ(std::string(g_AdminPassword.begin(), g_AdminPassword.end()), password);
      }
    }
  }
}

TEST_F(UserInfoPageTest, TheLinkDecidesTheNumberLabelAndWhichControlsWork) {
  struct Case {
    int link;
    const char* label;
    bool number, settings, speed, port;
  };
  const Case cases[] = {
      {0, "ISDN Dial No. :", true, true, false, false},     {1, "IP Address :", true, false, false, false},
      {2, "Destination No. :", false, false, true, true},   {3, "Dial No. :", true, false, false, false},
      {4, "", false, false, false, false},                   {9, "", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    profile_.Write(settings::kConnectionType, c.link);
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      EXPECT_EQ(TextOf(dialog, kNumberLabel), c.label);
      EXPECT_EQ(Enabled(dialog, kNumber), c.number);
      EXPECT_EQ(Enabled(dialog, kSettings), c.settings);
      EXPECT_EQ(Enabled(dialog, kSpeed), c.speed);
      EXPECT_EQ(Enabled(dialog, kPort), c.port);
      EXPECT_FALSE(Enabled(dialog, kTestMethod));
      EXPECT_TRUE(Enabled(dialog, kNext));
      EXPECT_TRUE(Enabled(dialog, kQuit));
      EXPECT_TRUE(Enabled(dialog, kPassword));
      EXPECT_TRUE(Enabled(dialog, kFilePath));
      Click(dialog, kQuit);
    });

    RunPage();
  }
}

TEST_F(UserInfoPageTest, EachLabelLeadsToItsField) {
  struct Case {
    int label, field;
  };
  ModalDriver driver;
  driver.When("userInfoDialog", [](QWidget& dialog) {
    for (const Case c : {Case{kNumberLabel, kNumber}, Case{1056, kPassword}, Case{1058, kPort}, Case{1057, kSpeed}}) {
      EXPECT_EQ(Control<QLabel>(dialog, c.label).buddy(), &ControlOf(dialog, c.field)) << c.label;
    }
    Click(dialog, kQuit);
  });

  RunPage();
}

TEST_F(UserInfoPageTest, SpeedListOffers38400OnlyToZel300AndTheExpansionAndAlwaysOpensAt19200) {
  const QStringList up_to_19200{"1200", "2400", "4800", "9600", "19200"};
  const QStringList up_to_38400 = up_to_19200 + QStringList{"38400"};
  const char* const names[] = {"ZEL-300", "ZEL-300 Exp", "ZEL-100", "ZEL-20", "TOVE BRIX", "ZEL-60", "TOVE BRIX IP"};
  for (int system_type = 0; system_type < 7; ++system_type) {
    SCOPED_TRACE(system_type);
    profile_.Write(settings::kSystemType, system_type);
    profile_.Write(settings::kBaudRate, 1);
    profile_.Write(settings::kPortNumber, 3);
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      EXPECT_EQ(Items(dialog, kSpeed), system_type <= 1 ? up_to_38400 : up_to_19200);
      EXPECT_EQ(TextOf(dialog, kSpeed), "19200");
      EXPECT_EQ(Items(dialog, kPort), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
      EXPECT_EQ(TextOf(dialog, kPort), "COM4");
      EXPECT_EQ(TextOf(dialog, kSystemField), names[system_type]);
      Click(dialog, kQuit);
    });

    RunPage();
  }
}

TEST_F(UserInfoPageTest, DirectionSetsTheFileLabelAndADownloadDisablesTheResetBox) {
  struct Case {
    int direction;
    const char* label;
    bool reset_enabled;
  };
  for (const Case c : {Case{0, "Upload DB File", true}, Case{1, "Download DB File", false}, Case{2, "", true}}) {
    SCOPED_TRACE(c.direction);
    profile_.Write(settings::kUpDownSelect, c.direction);
    profile_.Write(settings::kResetCheck, 1);
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      EXPECT_EQ(TextOf(dialog, kFileLabel), c.label);
      EXPECT_EQ(Enabled(dialog, kReset), c.reset_enabled);
      EXPECT_TRUE(Control<QCheckBox>(dialog, kReset).isChecked());
      Click(dialog, kQuit);
    });

    RunPage();
  }
}

TEST_F(UserInfoPageTest, NextHandsTheEntriesToTheSessionAndStoresThem) {
  profile_.Write(settings::kConnectionType, 2);
  profile_.Write(settings::kSystemType, 1);
  profile_.Write(settings::kDbRange, 2);
  profile_.ForgetWrites();
  g_nTotalBytes = 77;
  ModalDriver driver;
  driver.When("userInfoDialog", [&](QWidget& dialog) {
    Control<QLineEdit>(dialog, kFilePath).setText("/data/site.usr");
    Type(dialog, kPassword, "7H3k");
    Select(dialog, kPort, "COM3");
    Select(dialog, kSpeed, "9600");
    Click(dialog, kReset);
    Click(dialog, kNext);
  });

  RunPage();

  EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
  EXPECT_EQ(g_strDBFilePath, "/data/site.usr");
  EXPECT_EQ(g_strRemoteAddress, "");
  EXPECT_EQ(g_strSystemName, "ZEL-300 Exp");
  EXPECT_EQ(g_nPortIndex, 2);
  EXPECT_EQ(g_nBaudIndex, 3);
  EXPECT_EQ(g_AdminPassword, (AdminPassword{'7', 'H', '3', 'k'}));
  EXPECT_EQ(g_nResetCheck, 1);
  EXPECT_EQ(g_nTotalBytes.load(), 0);
  EXPECT_THAT(profile_.Writes(),
              ElementsAre("UserInfoConfiguration/DBFileName=/data/site.usr", "UserInfoConfiguration/SystemName=ZEL-300 Exp",
                          "UserInfoConfiguration/DBRange=2", "COMConfiguration/PortNumber=2", "COMConfiguration/BaudRate=3",
                          "UserInfoConfiguration/ResetCheck=1"));
}

TEST_F(UserInfoPageTest, ADownloadWritesTheResetChoiceBackAsItWas) {
  profile_.Write(settings::kUpDownSelect, 1);
  profile_.Write(settings::kResetCheck, 1);
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  profile_.ForgetWrites();
  ModalDriver driver;
  driver.When("userInfoDialog", [](QWidget& dialog) { Click(dialog, kNext); });

  RunPage();

  EXPECT_EQ(g_nResetCheck, 1);
  EXPECT_THAT(profile_.Writes(), ::testing::Contains("UserInfoConfiguration/ResetCheck=1"));
}

TEST_F(UserInfoPageTest, QuitAndEscStoreNothing) {
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  profile_.Write(settings::kConnectionType, 0);
  profile_.ForgetWrites();
  for (const bool by_key : {false, true}) {
    g_nProgramStep = STEP_USER_INFO;
    ModalDriver driver;
    driver.When("userInfoDialog", [by_key](QWidget& dialog) {
      Control<QComboBox>(dialog, kNumber).setEditText("555");
      Type(dialog, kPassword, "7H3k");
      by_key ? Press(dialog, Qt::Key_Escape) : Click(dialog, kQuit);
    });

    RunPage();

    EXPECT_EQ(g_nProgramStep, STEP_QUIT);
    EXPECT_THAT(profile_.Writes(), IsEmpty());
    EXPECT_EQ(g_strDBFilePath, "");
    EXPECT_EQ(g_AdminPassword[0], 0);
  }
}

TEST_F(UserInfoPageTest, BrowseTakesTheChosenFileAndACancelledChoiceKeepsThePath) {
  const std::filesystem::path chosen = dir_ / "chosen.usr";
  std::ofstream(chosen) << "a database";
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  QStringList filters;
  QString after_choice, after_cancel;
  ModalDriver driver;
  driver.When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 1004); })
      .When("fileDialog",
            [&](QWidget& dialog) {
              auto& files = dynamic_cast<QFileDialog&>(dialog);
              filters = files.nameFilters();
              EXPECT_EQ(files.defaultSuffix(), "USR");
              // The user types the file's name where the dialog asks for it.
              auto* name = files.findChild<QLineEdit*>("fileNameEdit");
              ASSERT_NE(name, nullptr);
              name->setText(QString::fromStdString(chosen.string()));
              static_cast<QDialog&>(files).accept();  // as its Open button does
            })
      .When("userInfoDialog",
            [&](QWidget& dialog) {
              after_choice = TextOf(dialog, kFilePath);
              Click(dialog, 1004);
            })
      .When("fileDialog", [](QWidget& dialog) { dynamic_cast<QFileDialog&>(dialog).reject(); })
      .When("userInfoDialog", [&](QWidget& dialog) {
        after_cancel = TextOf(dialog, kFilePath);
        Click(dialog, kQuit);
      });

  RunPage();

  EXPECT_EQ(filters, (QStringList{"DB Files (*.usr)", "All Files (*)"}));
  EXPECT_EQ(after_choice, QString::fromStdString(chosen.string()));
  EXPECT_EQ(after_cancel, after_choice);
}

TEST_F(UserInfoPageTest, BrowseOffersTheDbFilesAndEveryFileAndStartsAtThePatternInThePathsFolder) {
  profile_.Write(settings::kDbFileName, (dir_ / "site.usr").string());
  QStringList shown_filters;
  QString name, folder;
  ModalDriver driver;
  driver.When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 1004); })
      .When("fileDialog",
            [&](QWidget& dialog) {
              auto& files = dynamic_cast<QFileDialog&>(dialog);
              auto* types = files.findChild<QComboBox*>("fileTypeCombo");
              ASSERT_NE(types, nullptr);
              for (int i = 0; i < types->count(); ++i) shown_filters << types->itemText(i);
              name = files.findChild<QLineEdit*>("fileNameEdit")->text();
              folder = files.directory().absolutePath();
              files.reject();
            })
      .When("userInfoDialog", [](QWidget& dialog) { Click(dialog, kQuit); });

  RunPage();

  EXPECT_EQ(shown_filters, (QStringList{"DB Files (*.usr)", "All Files (*.*)"}));
  EXPECT_EQ(name, "*.USR");
  EXPECT_EQ(folder, QString::fromStdString(dir_.string()));
}

TEST_F(UserInfoPageTest, OpenWithThePatternStillInTheNameBoxKeepsThePath) {
  profile_.Write(settings::kDbFileName, (dir_ / "site.usr").string());
  QString after;
  ModalDriver driver;
  driver.When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 1004); })
      .When("fileDialog", [](QWidget& dialog) { static_cast<QDialog&>(dialog).accept(); })
      .When("userInfoDialog", [&](QWidget& dialog) {
        after = TextOf(dialog, kFilePath);
        Click(dialog, kQuit);
      });

  RunPage();

  EXPECT_EQ(after, QString::fromStdString((dir_ / "site.usr").string()));
}

TEST_F(UserInfoPageTest, AStoredPortOutsideTheListNeedsAChoiceBeforeNextOnTheSerialLink) {
  struct Case {
    int link;
    bool refused;
  };
  for (const Case c : {Case{settings::kConnectionSerial, true}, Case{settings::kConnectionIsdn, false}}) {
    SCOPED_TRACE(c.link);
    profile_.Write(settings::kConnectionType, c.link);
    profile_.Write(settings::kDbFileName, "/data/site.usr");
    profile_.Write(settings::kPortNumber, 8);  // one past COM8
    profile_.ForgetWrites();
    g_nProgramStep = STEP_USER_INFO;
    SeenBoxes boxes;
    std::vector<std::string> writes_after_refusal;
    QString port_shown;
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      port_shown = TextOf(dialog, kPort);
      Click(dialog, kNext);
    });
    if (c.refused) {
      driver.When("messageBox", Answer(boxes)).When("userInfoDialog", [&](QWidget& dialog) {
        writes_after_refusal = profile_.Writes();
        Select(dialog, kPort, "COM2");
        Click(dialog, kNext);
      });
    }

    RunPage();

    EXPECT_EQ(port_shown, "");
    EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
    if (c.refused) {
      EXPECT_THAT(Texts(boxes), ElementsAre("Serial port is not specified !"));
      EXPECT_THAT(writes_after_refusal, IsEmpty());
      EXPECT_EQ(g_nPortIndex, 1);
      EXPECT_EQ(profile_.Get(settings::kPortNumber), 1);
    }
  }
}

TEST_F(UserInfoPageTest, SettingsButtonOpensTheIsdnSettingsOnTheIsdnLinkOnly) {
  for (const int link : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(link);
    profile_.Write(settings::kConnectionType, link);
    settings_opened_ = 0;
    ModalDriver driver;
    driver.When("userInfoDialog", [](QWidget& dialog) {
      Click(dialog, kSettings);
      Click(dialog, kQuit);
    });

    RunPage();

    EXPECT_EQ(settings_opened_, link == 0 ? 1 : 0);
  }
}

TEST_F(UserInfoPageTest, ANewIsdnNumberGoesFirstTheOldestDropsAndTheNextOpeningShowsIt) {
  profile_.Write(settings::kConnectionType, 0);
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  StoreNumbers({"101", "102", "103", "104", "105"}, 3);
  QString shown_first, shown_next;
  QStringList items_next;
  ModalDriver driver;
  driver.When("userInfoDialog", [&](QWidget& dialog) {
    shown_first = TextOf(dialog, kNumber);
    EXPECT_EQ(Items(dialog, kNumber), (QStringList{"101", "102", "103", "104", "105"}));
    Control<QComboBox>(dialog, kNumber).setEditText("200");
    Click(dialog, kNext);
  });
  RunPage();
  driver.When("userInfoDialog", [&](QWidget& dialog) {
    shown_next = TextOf(dialog, kNumber);
    items_next = Items(dialog, kNumber);
    Click(dialog, kQuit);
  });
  RunPage();

  EXPECT_EQ(shown_first, "104");
  EXPECT_EQ(g_strRemoteAddress, "200");
  EXPECT_THAT(RecentEntries(Numbers()), ElementsAre("200", "101", "102", "103", "104"));
  EXPECT_EQ(profile_.Get(settings::kNumberOrder), 0);
  EXPECT_EQ(shown_next, "200");
  EXPECT_EQ(items_next, (QStringList{"200", "101", "102", "103", "104"}));
}

TEST_F(UserInfoPageTest, ChoosingAStoredNumberKeepsTheOrderAndRemembersWhichOne) {
  profile_.Write(settings::kConnectionType, 0);
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  StoreNumbers({"101", "102", "103"}, 0);
  QString shown_next;
  ModalDriver driver;
  driver
      .When("userInfoDialog",
            [](QWidget& dialog) {
              Control<QComboBox>(dialog, kNumber).setCurrentIndex(2);
              Click(dialog, kNext);
            })
      .When("userInfoDialog", [&](QWidget& dialog) {
        shown_next = TextOf(dialog, kNumber);
        Click(dialog, kQuit);
      });

  RunPage();
  RunPage();

  EXPECT_EQ(g_strRemoteAddress, "103");
  EXPECT_THAT(RecentEntries(Numbers()), ElementsAre("101", "102", "103"));
  EXPECT_EQ(profile_.Get(settings::kNumberOrder), 2);
  EXPECT_EQ(shown_next, "103");
}

TEST_F(UserInfoPageTest, AnEmptyNumberIsAcceptedAndNeverStored) {
  profile_.Write(settings::kConnectionType, 0);
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  for (const auto& stored : {std::vector<std::string>{"101", "102"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(stored.size());
    for (int i = 1; i <= 5; ++i) {
      profile_.WriteString("NO_Section", "NO" + std::to_string(i), i <= static_cast<int>(stored.size()) ? stored[i - 1] : "");
    }
    profile_.Write(settings::kNumberOrder, 1);

    RunPageWithNumber("");

    EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
    EXPECT_EQ(g_strRemoteAddress, "");
    EXPECT_EQ(RecentEntries(Numbers()), stored);
    EXPECT_EQ(profile_.GetString("NO_Section", "NO1", "absent"), stored.empty() ? "" : stored[0]);
  }
}

TEST_F(UserInfoPageTest, ModemSharesTheDialNumbersAndTcpKeepsItsAddressesApart) {
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  StoreNumbers({"101"}, 0);
  struct Case {
    int link;
    const char* typed;
  };
  QStringList modem_items;
  for (const Case c : {Case{3, "300"}, Case{1, "10.0.0.7"}, Case{2, "ignored"}}) {
    SCOPED_TRACE(c.link);
    profile_.Write(settings::kConnectionType, c.link);
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      if (c.link == 3) modem_items = Items(dialog, kNumber);
      Control<QComboBox>(dialog, kNumber).setEditText(c.typed);
      Click(dialog, kNext);
    });

    RunPage();
  }

  EXPECT_EQ(modem_items, QStringList{"101"});
  EXPECT_THAT(RecentEntries(Numbers()), ElementsAre("300", "101"));
  EXPECT_THAT(RecentEntries(Addresses()), ElementsAre("10.0.0.7"));
  EXPECT_EQ(profile_.Get(settings::kIpOrder), 0);
  EXPECT_EQ(g_strRemoteAddress, "");  // the serial link has no number
}

// On TCP the address must be one the socket can be pointed at; anything else is refused at Next,
// before anything is stored or a session starts.
TEST_F(UserInfoPageTest, OnTcpNextRefusesAnAddressThatCannotBeOne) {
  profile_.Write(settings::kConnectionType, settings::kConnectionTcp);
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  struct Case {
    std::string typed;
    bool valid;
  };
  const Case cases[] = {
      {"10.0.0.7", true},        {"127.0.0.42", true},      {"exchange-7.site.example", true},
      {"", false},               {" 10.0.0.7", false},      {"10.0.0.300", false},
      {"10.0.0", false},         {"exchange..site", false}, {"-exchange.site", false},
      {"10.0.0.7:5002", false},  {std::string(256, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    profile_.ForgetWrites();
    g_strRemoteAddress = "before";
    g_nProgramStep = STEP_USER_INFO;
    SeenBoxes boxes;
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      Control<QComboBox>(dialog, kNumber).setEditText(QString::fromStdString(c.typed));
      Click(dialog, kNext);
    });
    if (!c.valid) {
      driver.When("messageBox", Answer(boxes)).When("userInfoDialog", [](QWidget& dialog) { Click(dialog, kQuit); });
    }

    RunPage();

    if (c.valid) {
      EXPECT_THAT(Texts(boxes), IsEmpty());
      EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
      EXPECT_EQ(g_strRemoteAddress, c.typed);
      EXPECT_EQ(RecentEntries(Addresses()).front(), c.typed);
    } else {
      EXPECT_THAT(Texts(boxes), ElementsAre("IP Address is not valid !"));
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].ok_only);
      EXPECT_EQ(g_nProgramStep, STEP_QUIT);
      EXPECT_EQ(g_strRemoteAddress, "before");
      EXPECT_THAT(profile_.Writes(), IsEmpty());
    }
  }
}

// The address is checked after the page's own checks, and on TCP only: a dial number is no address.
TEST_F(UserInfoPageTest, TheAddressCheckComesLastAndOnlyOnTcp) {
  profile_.Write(settings::kConnectionType, settings::kConnectionTcp);
  SeenBoxes boxes;
  ModalDriver driver;
  driver
      .When("userInfoDialog",
            [](QWidget& dialog) {
              Control<QComboBox>(dialog, kNumber).setEditText("not an address");
              Click(dialog, kNext);
            })
      .When("messageBox", Answer(boxes))
      .When("userInfoDialog", [](QWidget& dialog) { Click(dialog, kQuit); });
  RunPage();
  EXPECT_THAT(Texts(boxes), ElementsAre("First binary file name is not specified !"));

  profile_.Write(settings::kConnectionType, settings::kConnectionModem);
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  RunPageWithNumber("0,312 345");
  EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
  EXPECT_EQ(g_strRemoteAddress, "0,312 345");
}

}  // namespace user_info_page_test
}  // namespace frontend_test
