// swlift given bad input, one row a case, each played through the whole wizard as a technician
// would type it: a software image that is missing, a folder, a named pipe, empty, cut short, with
// another header or named for another system (refused on the user information page, which must
// never wait on a pipe), or that disappears between Next and Start; a serial port that does not
// exist, that another program holds, that is no serial port or that the user may not open; an
// address that cannot be one or where nothing answers. Each row names the box the user sees and
// the status line that says why, and proves that the image and its folder are as they were.
#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bad_input_support.h"
#include "engine/session/upgrade/software_image.h"
#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "sim/tcp_exchange.h"
#include "upgrade/swlift_pages.h"
#include "upgrade/upgrade_app.h"

namespace frontend_test {
namespace bad_input_table_test {

namespace fs = std::filesystem;

constexpr char kConsolePassword[] = "qmzvtr";
constexpr int kZel20Radio = 1029;  // swlift's radio of the ZEL-20: no board warning
constexpr int kTcpRadio = 1027, kSerialRadio = 1045;
constexpr char kFailure[] = "Fail to upgrade RC S/W !\nSee Monitor dialog or trace file";
constexpr char kHeaderRefused[] = "This isn't ZEL System Binary File. You should select the proper binary file";
constexpr char kUnreadable[] = "Binary File Error!";

class SwliftBadInputTableTest;

struct Input {
  fs::path image;
  std::string address;
};

struct Row {
  const char* name;
  int link_radio;
  std::function<Input(SwliftBadInputTableTest&)> make;
  // What the user does between Next and Start (for example the image is removed meanwhile).
  std::function<void(SwliftBadInputTableTest&, const Input&)> before_start;
  // The boxes the user sees, in order; with refused_on_the_page the last one is the page's.
  std::vector<std::string> boxes;
  bool refused_on_the_page;
  // A line the monitor shows when the session has ended (empty: not looked at).
  std::string status;
  bool needs_permissions = false;
  const char* trace = "";  // what the trace file says besides (empty: not looked at)
};

// A failing row names itself.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SwliftBadInputTableTest : public BadInputFixture, public ::testing::WithParamInterface<Row> {
 public:
  // An image of the ZEL-20, named for it.
  fs::path GoodImage(const char* name = "QT66.bin") {
    std::string bytes(kImageHeader);
    bytes.resize(4099, '\x5a');
    WriteBytes(files_ / name, bytes);
    return files_ / name;
  }
  static void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

 protected:
  void SetUp() override {
    BadInputFixture::SetUp();
    SetUpExchange(kConsolePassword, "QT66P-A1.00");
  }
};

Input Image(const fs::path& image) { return {image, {}}; }

const Row kRows[] = {
    // The image, refused on the user information page before anything is stored.
    {"ImageMissing", kSerialRadio, [](SwliftBadInputTableTest& t) { return Image(t.Files() / "QT66.bin"); }, {},
     {kUnreadable}, true, ""},
    {"ImageIsAFolder", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       fs::create_directory(t.Files() / "QT66.bin");
       return Image(t.Files() / "QT66.bin");
     },
     {}, {kUnreadable}, true, ""},
    {"ImageIsANamedPipe", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       MakeFifo(t.Files() / "QT66.bin");
       return Image(t.Files() / "QT66.bin");
     },
     {}, {kUnreadable}, true, ""},
    {"ImageEmpty", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       SwliftBadInputTableTest::WriteBytes(t.Files() / "QT66.bin", "");
       return Image(t.Files() / "QT66.bin");
     },
     {}, {kHeaderRefused}, true, ""},
    {"ImageCutInsideItsHeader", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       SwliftBadInputTableTest::WriteBytes(t.Files() / "QT66.bin", "ESTFB");
       return Image(t.Files() / "QT66.bin");
     },
     {}, {kHeaderRefused}, true, ""},
    {"ImageWithAnotherFilesHeader", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       SwliftBadInputTableTest::WriteBytes(t.Files() / "QT66.bin", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + "rest");
       return Image(t.Files() / "QT66.bin");
     },
     {}, {kHeaderRefused}, true, ""},
    {"ImageNamedForAnotherSystem", kSerialRadio,
     [](SwliftBadInputTableTest& t) { return Image(t.GoodImage("QT30.bin")); }, {},
     {"This isn't ZEL-20 System Binary File."}, true, ""},
    // The image goes away after the page took it: the session finds out before it opens the port.
    {"ImageRemovedBeforeStart", kSerialRadio, [](SwliftBadInputTableTest& t) { return Image(t.GoodImage()); },
     [](SwliftBadInputTableTest&, const Input& input) { fs::remove(input.image); }, {kFailure}, false,
     " Checksum calculation ERROR"},
    {"ImageReplacedByANamedPipeBeforeStart", kSerialRadio,
     [](SwliftBadInputTableTest& t) { return Image(t.GoodImage()); },
     [](SwliftBadInputTableTest&, const Input& input) {
       fs::remove(input.image);
       MakeFifo(input.image);
     },
     {kFailure}, false, " Checksum calculation ERROR"},

    // The serial port.
    {"PortMissing", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       t.PointCom1At("/dev/ttyNoSuchPort9");
       return Image(t.GoodImage());
     },
     {}, {kFailure}, false, "No such file or directory : the device /dev/ttyNoSuchPort9 does not exist"},
    {"PortHeldByAnotherProgram", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       t.HoldCom1();
       return Image(t.GoodImage());
     },
     {}, {kFailure}, false, "Device or resource busy : another program holds <port>"},
    {"PortIsDevNull", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       t.PointCom1At("/dev/null");
       return Image(t.GoodImage());
     },
     {}, {kFailure}, false, "Inappropriate ioctl for device : /dev/null is not a serial port"},
    {"PortWithoutPermission", kSerialRadio,
     [](SwliftBadInputTableTest& t) {
       ::chmod(t.ExchangePort().c_str(), 0);
       return Image(t.GoodImage());
     },
     {}, {kFailure}, false,
     "Permission denied : the user needs read and write access to <port> (on Debian: the dialout group)", true},

    // The exchange's address.
    {"AddressThatCannotBeOne", kTcpRadio,
     [](SwliftBadInputTableTest& t) { return Input{t.GoodImage(), "exchange..site"}; }, {},
     {"IP Address is not valid !"}, true, ""},
    {"AddressWhereNothingListens", kTcpRadio,
     [](SwliftBadInputTableTest& t) { return Input{t.GoodImage(), sim::UniqueLoopbackAddress()}; }, {}, {kFailure},
     false, "Connecting to system...Fail", false,
     "failed : Connection refused"},
};

std::string Expand(std::string text, const std::string& port) {
  const std::string mark = "<port>";
  if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), port);
  return text;
}

TEST_P(SwliftBadInputTableTest, TellsWhyAndLosesNothing) {
  const Row& row = GetParam();
  if (row.needs_permissions && PermissionsDoNotApply()) {
    GTEST_SKIP() << "running as root: file permissions do not hold this process back";
  }
  const Input input = row.make(*this);
  const FolderPicture files_before = PictureOf(files_);

  SwliftPages pages(QLocale::English, UpgradeSessions());
  CUpgradeApp wizard(pages);
  Outcome outcome;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [](QWidget& dialog) {
              Choose(dialog, kZel20Radio);
              Click(dialog, 1);
            })
      .When("connectionTypeDialog",
            [&row](QWidget& dialog) {
              Choose(dialog, row.link_radio);
              Click(dialog, 1);
            })
      .When("userInfoDialog", [&](QWidget& dialog) {
        Control<QLineEdit>(dialog, 1002).setText(QString::fromStdString(input.image.string()));
        Control<QLineEdit>(dialog, 1003).setText("7H3k");
        if (row.link_radio == kTcpRadio) {
          Control<QComboBox>(dialog, 1274).setEditText(QString::fromStdString(input.address));
        } else {
          Select(dialog, 1062, "COM1");
        }
        Click(dialog, 1);
      });
  std::function<void()> before_start;
  if (row.before_start) before_start = [this, &row, &input] { row.before_start(*this, input); };
  AfterUserInfo(driver, row.refused_on_the_page, row.boxes.size(), outcome, before_start);

  wizard.InitInstance();
  wizard.RunStepLoop();

  EXPECT_TRUE(driver.Done());
  ExpectTold(outcome, row.boxes, Expand(row.status, ExchangePort()), dir_, row.trace);
  if (row.refused_on_the_page) {
    EXPECT_EQ(settings_->GetString("UserInfoConfiguration", "BINFileName", "none"), "none") << "a refused page stores nothing";
  }
  if (!row.before_start) {
    EXPECT_EQ(PictureOf(files_), files_before) << "the image and its folder are as they were";
  }
  // The exchange never took an image.
  EXPECT_TRUE(ExchangeRecord().images.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, SwliftBadInputTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& case_info) { return std::string(case_info.param.name); });

}  // namespace bad_input_table_test
}  // namespace frontend_test
