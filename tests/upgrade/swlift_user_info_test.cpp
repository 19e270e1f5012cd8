// swlift's user information page: the software image in place of the database file. What the page
// shows for each link, the image checks of Next (the system's code in the name, a readable regular
// file, the header) with what they leave untouched when they refuse, what Next hands to the session
// and stores, and the Browse dialog's files.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "engine/session/session_state.h"
#include "frontend/user_info_dialog.h"
#include "frontend/wizard_state.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace swlift_user_info_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kSystemField = 1000, kNumberLabel = 1055, kNumber = 1274, kPassword = 1003, kSpeed = 1061;
constexpr int kFilePath = 1002, kNext = 1, kQuit = 2;
constexpr char kHeaderMessage[] = "This isn't ZEL System Binary File. You should select the proper binary file";
constexpr char kFileError[] = "Binary File Error!";

// An image of the given length: the header, then bytes of a pattern.
void WriteImage(const fs::path& path, std::size_t length, std::string_view header = "ESTFBINR") {
  std::string bytes(header.substr(0, std::min(length, header.size())));
  while (bytes.size() < length) bytes.push_back(static_cast<char>(bytes.size() * 7 + 1));
  std::ofstream(path, std::ios::binary) << bytes;
}

class SwliftUserInfoTest : public FrontEndTest {
 protected:
  void RunPage() {
    CUserInfoDlg page([] {});
    page.Run();
  }

  // Next with path and password. When refused, the message box is answered, the page quit, and
  // the box's text returned; otherwise the page goes on and the result is empty.
  QString Next(const std::string& path, bool refused, const QString& password = "") {
    SeenBoxes boxes;
    g_nProgramStep = STEP_USER_INFO;
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      Control<QLineEdit>(dialog, kFilePath).setText(QString::fromStdString(path));
      Type(dialog, kPassword, password);
      Click(dialog, kNext);
    });
    if (refused) driver.When("messageBox", Answer(boxes)).When("userInfoDialog", [](QWidget& dialog) { Click(dialog, kQuit); });
    RunPage();
    return boxes.empty() ? QString() : boxes.front().text;
  }
};

TEST_F(SwliftUserInfoTest, ThePageShowsTheImageFormAndOnTheFirstRunRefusesTheUnnamedImage) {
  SeenBoxes boxes;
  ModalDriver driver;
  driver
      .When("userInfoDialog",
            [&](QWidget& dialog) {
              EXPECT_EQ(dialog.windowTitle(), " User Information - Upgrade ZEL Series System");
              EXPECT_EQ(TextOf(dialog, kFilePath), ".BIN");
              EXPECT_EQ(TextOf(dialog, kNumberLabel), "ISDN Dial No. :");  // the page's own default link
              EXPECT_EQ(TextOf(dialog, kSystemField), "ZEL-300");
              EXPECT_NE(dialog.findChild<QComboBox*>("ctl_1274"), nullptr);
              for (const char* absent : {"ctl_1073", "ctl_1069", "ctl_1075"}) {
                EXPECT_EQ(dialog.findChild<QWidget*>(absent), nullptr) << absent;
              }
              auto* box = ControlOf(dialog, kFilePath).parentWidget();
              ASSERT_NE(qobject_cast<QGroupBox*>(box), nullptr);
              EXPECT_EQ(qobject_cast<QGroupBox*>(box)->title(), "File Info");
              QStringList labels;
              for (const QLabel* label : box->findChildren<QLabel*>()) labels << label->text();
              EXPECT_EQ(labels, QStringList{"Binary File :"});
              EXPECT_EQ(ControlOf(dialog, 1004).parentWidget(), box);
              Click(dialog, kNext);
            })
      .When("messageBox", Answer(boxes))
      .When("userInfoDialog", [](QWidget& dialog) { Click(dialog, kQuit); });

  RunPage();

  EXPECT_THAT(Texts(boxes), ElementsAre("First binary file name is not specified !"));
  EXPECT_EQ(boxes.at(0).caption, "UpgradeZEL");
  EXPECT_THAT(profile_.Writes(), IsEmpty());
}

TEST_F(SwliftUserInfoTest, TheNumberLabelNamesSwliftsWordForEachLink) {
  const char* const labels[] = {"ISDN Dial No. :", "IP Address :", "Serial Port No. :", "Dial No. :", "USB Connection..."};
  const bool number_enabled[] = {true, true, false, true, false};
  for (int link = 0; link < 5; ++link) {
    SCOPED_TRACE(link);
    profile_.Write(settings::kConnectionType, link);
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      EXPECT_EQ(TextOf(dialog, kNumberLabel), labels[link]);
      EXPECT_EQ(ControlOf(dialog, kNumber).isEnabled(), number_enabled[link]);
      Click(dialog, kQuit);
    });
    RunPage();
  }
}

TEST_F(SwliftUserInfoTest, SpeedListOffers38400ToZel300AndZel300EInSwliftsNumbering) {
  for (int system_type = 0; system_type < 7; ++system_type) {
    SCOPED_TRACE(system_type);
    profile_.Write(settings::kSystemType, system_type);
    int count = 0;
    QString shown;
    ModalDriver driver;
    driver.When("userInfoDialog", [&](QWidget& dialog) {
      count = Control<QComboBox>(dialog, kSpeed).count();
      shown = TextOf(dialog, kSpeed);
      Click(dialog, kQuit);
    });
    RunPage();
    EXPECT_EQ(count, system_type == 0 || system_type == 2 ? 6 : 5);
    EXPECT_EQ(shown, "19200");
  }
}

TEST_F(SwliftUserInfoTest, NextAcceptsOnlyAnImageNamedForTheChosenSystemWithTheHeader) {
  struct Case {
    int system_type;
    const char* name;       // the file's name in the test's folder (':' and '\' are plain letters here)
    std::size_t length;     // 0: no file is made
    const char* header;
    const char* refusal;    // nullptr: accepted
  };
  const Case cases[] = {
      {0, "C:\\IMG\\30A1.BIN", 3001, "ESTFBINR", nullptr},
      {0, "D:80X.bin", 64, "ESTFBINR", nullptr},
      {0, "C:\\IMG\\A30.BIN", 64, "ESTFBINR", "This isn't ZEL-300 System Binary File."},
      {1, "90X.BIN", 64, "ESTFBINR", nullptr},
      {1, "30X.BIN", 64, "ESTFBINR", "This isn't ZEL-100 System Binary File."},
      {2, "62X.BIN", 64, "ESTFBINR", nullptr},
      {2, "30X.BIN", 64, "ESTFBINR", "This isn't ZEL-300 Exp System Binary File."},
      {3, "AB66.BIN", 64, "ESTFBINR", nullptr},
      {3, "XY67.BIN", 64, "ESTFBINR", nullptr},
      {3, "66AB.BIN", 64, "ESTFBINR", "This isn't ZEL-20 System Binary File."},
      {4, "AB84.BIN", 64, "ESTFBINR", nullptr},
      {5, "AB88.BIN", 64, "ESTFBINR", nullptr},
      {6, "AB68.BIN", 64, "ESTFBINR", nullptr},
      {6, "AB84.BIN", 64, "ESTFBINR", "This isn't TOVE BRIX IP System Binary File."},
      {3, "66", 64, "ESTFBINR", "This isn't ZEL-20 System Binary File."},  // too short for the positions
      {1, "90X.BIN", 64, "ESTFBINX", kHeaderMessage},
      {1, "90X.BIN", 5, "ESTFBINR", kHeaderMessage},
      {1, "90X.BIN", 64, "estfbinr", kHeaderMessage},
      {0, ".BIN2", 64, "ESTFBINR", "This isn't ZEL-300 System Binary File."},
      {9, "30A1.BIN", 64, "ESTFBINR", "System Name is not specified !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system_type << " " << c.name << " " << c.length << " " << c.header);
    const fs::path image = dir_ / c.name;
    WriteImage(image, c.length, c.header);
    profile_.Write(settings::kSystemType, c.system_type);
    profile_.ForgetWrites();
    g_nTotalBytes = 0;

    const QString refusal = Next(image.string(), c.refusal != nullptr);

    if (c.refusal != nullptr) {
      EXPECT_EQ(refusal, c.refusal);
      EXPECT_THAT(profile_.Writes(), IsEmpty());
      EXPECT_EQ(g_nTotalBytes, 0);
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
      EXPECT_EQ(g_strDBFilePath, image.string());
      EXPECT_EQ(g_nTotalBytes, static_cast<long>(c.length));
    }
    fs::remove(image);
  }
}

TEST_F(SwliftUserInfoTest, TheNoFileTextInAnyCaseMeansNoImageChosen) {
  for (const char* path : {".BIN", ".bin", ".Bin", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Next(path, true), "First binary file name is not specified !");
  }
}

TEST_F(SwliftUserInfoTest, AnImageThatCannotBeReadIsRefusedBeforeAnythingIsStored) {
  const fs::path missing = dir_ / "30missing.BIN";
  const fs::path folder = dir_ / "30folder.BIN";
  const fs::path fifo = dir_ / "30fifo.BIN";
  const fs::path empty = dir_ / "30empty.BIN";
  const fs::path seven = dir_ / "30seven.BIN";
  const fs::path locked = dir_ / "30locked.BIN";
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: an open that waited would never return
  WriteImage(empty, 0);
  WriteImage(seven, 7);
  WriteImage(locked, 64);
  fs::permissions(locked, fs::perms::none);
  const bool root_reads_everything = ::geteuid() == 0;
  struct Case {
    fs::path path;
    const char* password;
    const char* refusal;
  };
  std::vector<Case> cases{
      {missing, "", kFileError},       {folder, "", kFileError},         {fifo, "", kFileError},
      {empty, "", kHeaderMessage},     {seven, "", kHeaderMessage},
      {missing, "12", kFileError},  // the file is looked at before the password
  };
  if (!root_reads_everything) cases.push_back({locked, "", kFileError});
  profile_.Write(settings::kBinFileName, "/earlier/30A1.BIN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " " + c.password);
    profile_.ForgetWrites();
    g_strDBFilePath = "/earlier/30A1.BIN";
    g_nTotalBytes = 4321;
    g_AdminPassword = {'a', 'b', 'c', 'd'};

    EXPECT_EQ(Next(c.path.string(), true, c.password), c.refusal);

    EXPECT_THAT(profile_.Writes(), IsEmpty());
    EXPECT_EQ(g_strDBFilePath, "/earlier/30A1.BIN");
    EXPECT_EQ(g_nTotalBytes, 4321);
    EXPECT_EQ(g_AdminPassword, (AdminPassword{'a', 'b', 'c', 'd'}));
  }
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(SwliftUserInfoTest, NextHandsTheImageToTheSessionAndStoresWhatSwliftKeeps) {
  const fs::path image = dir_ / "30A1.BIN";
  WriteImage(image, 3001);
  profile_.Write(settings::kConnectionType, 1);
  profile_.Write(settings::kDbRange, 5);
  profile_.Write(settings::kResetCheck, 1);
  profile_.ForgetWrites();
  g_nResetCheck = 7;
  ModalDriver driver;
  driver.When("userInfoDialog", [&](QWidget& dialog) {
    Control<QLineEdit>(dialog, kFilePath).setText(QString::fromStdString(image.string()));
    Control<QComboBox>(dialog, kNumber).setEditText("127.0.0.9");
    Type(dialog, kPassword, "1234");
    Click(dialog, kNext);
  });

  RunPage();

  EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
  EXPECT_EQ(g_strDBFilePath, image.string());
  EXPECT_EQ(g_nTotalBytes, 3001);
  EXPECT_EQ(g_strRemoteAddress, "127.0.0.9");
  EXPECT_EQ(g_AdminPassword, (AdminPassword{'1', '2', '3', '4'}));
  EXPECT_EQ(g_nResetCheck, 7);  // an upgrade has no reset choice
  EXPECT_THAT(profile_.Writes(),
              ElementsAre("IP_Section/IP1=127.0.0.9", "IP_Section/IP2=", "IP_Section/IP3=", "IP_Section/IP4=", "IP_Section/IP5=",
                          "IP_Section/IPORDER=0", "UserInfoConfiguration/BINFileName=" + image.string(),
                          "UserInfoConfiguration/DialNumber=", "UserInfoConfiguration/SystemName=ZEL-300",
                          "COMConfiguration/PortNumber=0", "COMConfiguration/BaudRate=4"));
}

TEST_F(SwliftUserInfoTest, TheDialNumberIsCreatedEmptyAndNeverChanges) {
  const fs::path image = dir_ / "30A1.BIN";
  WriteImage(image, 64);
  EXPECT_EQ(Next(image.string(), false), "");
  EXPECT_TRUE(profile_.Contains("UserInfoConfiguration", "DialNumber"));
  EXPECT_EQ(profile_.Get(settings::kDialNumber), "");

  profile_.Write(settings::kDialNumber, "0312345678");
  EXPECT_EQ(Next(image.string(), false), "");
  EXPECT_EQ(profile_.Get(settings::kDialNumber), "0312345678");
}

TEST_F(SwliftUserInfoTest, AnEmptyPasswordAfterAnEarlierOneLeavesNoByteOfIt) {
  const fs::path image = dir_ / "30A1.BIN";
  WriteImage(image, 64);
  EXPECT_EQ(Next(image.string(), false, "1234"), "");
  EXPECT_EQ(g_AdminPassword, (AdminPassword{'1', '2', '3', '4'}));

  EXPECT_EQ(Next(image.string(), false, ""), "");

  EXPECT_EQ(g_AdminPassword, (AdminPassword{0, 0, 0, 0}));
}

TEST_F(SwliftUserInfoTest, BrowseOffersTheBinaryFilesAndEveryFile) {
  profile_.Write(settings::kBinFileName, (dir_ / "30A1.BIN").string());
  QStringList filters, shown_filters;
  QString suffix, name;
  ModalDriver driver;
  driver.When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 1004); })
      .When("fileDialog",
            [&](QWidget& dialog) {
              auto& files = dynamic_cast<QFileDialog&>(dialog);
              filters = files.nameFilters();
              suffix = files.defaultSuffix();
              auto* types = files.findChild<QComboBox*>("fileTypeCombo");
              ASSERT_NE(types, nullptr);
              for (int i = 0; i < types->count(); ++i) shown_filters << types->itemText(i);
              name = files.findChild<QLineEdit*>("fileNameEdit")->text();
              files.reject();
            })
      .When("userInfoDialog", [](QWidget& dialog) { Click(dialog, kQuit); });

  RunPage();

  EXPECT_EQ(filters, (QStringList{"Binary Files (*.bin)", "All Files (*)"}));
  EXPECT_EQ(shown_filters, (QStringList{"Binary Files (*.bin)", "All Files (*.*)"}));
  EXPECT_EQ(suffix, "BIN");
  EXPECT_EQ(name, "*.BIN");
}

}  // namespace swlift_user_info_test
}  // namespace frontend_test
