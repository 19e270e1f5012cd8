// dbferry given bad input, one row a case, each played through the whole wizard as a technician
// would type it: a database file that is missing, a folder, a named pipe, unreadable, empty, cut
// short or with a header of something else; a download into a folder nobody may write or that
// does not exist, or onto a folder or a pipe; a serial port that does not exist, that another
// program holds, that is no serial port or that the user may not open; an address that cannot be
// one or where nothing answers. Each row names the box the user sees and the status line that says
// why, and every row proves that nothing was lost: the files the user had are byte for byte as
// they were, no file was left beside them, and the exchange never moved a database.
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
#include "dbtool/dbferry_pages.h"
#include "frontend/wizard_app.h"
#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/tcp_exchange.h"

namespace frontend_test {
namespace bad_input_table_test {

namespace fs = std::filesystem;

constexpr char kConsolePassword[] = "kvmtrz";
constexpr char kVersion[] = "QT30P-A1.00";
constexpr std::uint32_t kZel300Block = 0x170000;  // the whole ZEL-300 database
constexpr int kZel300Radio = 1026, kTcpRadio = 1027, kSerialRadio = 1045;
constexpr int kUploadRadio = 1062, kDownloadRadio = 1063;
constexpr char kFailure[] = "Fail to up/download DB !\nSee Monitor dialog or trace file";

class BadInputTableTest;

// What a row hands to the wizard: the file the user names, and for the TCP link the address.
struct Input {
  fs::path file;
  std::string address;
};

struct Row {
  const char* name;
  int link_radio;
  int direction_radio;
  // Makes the bad input in the test's files folder (and may point COM1 elsewhere).
  std::function<Input(BadInputTableTest&)> make;
  // The boxes the user sees, in order. A row refused on the user information page ends there.
  std::vector<std::string> boxes;
  // A line the monitor shows when the session has ended (empty: the page refused the input).
  std::string status;
  bool needs_permissions = false;  // skipped where file permissions do not hold the process back
  const char* trace = "";  // what the trace file says besides (empty: not looked at)
};

// A failing row names itself.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class BadInputTableTest : public BadInputFixture, public ::testing::WithParamInterface<Row> {
 public:
  fs::path GoodDatabase(const char* name = "site.usr") {
    const fs::path path = files_ / name;
    harness::WriteDatabaseFile(path, kVersion, kZel300Block);
    return path;
  }

 protected:
  void SetUp() override {
    BadInputFixture::SetUp();
    SetUpExchange(kConsolePassword, kVersion);
  }
};

// Files of the rows.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Input Upload(const fs::path& file) { return {file, {}}; }

const Row kRows[] = {
    // The database file to upload.
    {"UploadFileMissing", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) { return Upload(t.Files() / "gone.usr"); }, {kFailure},
     "Selected DB file can't be used (No such file or directory) : <file>"},
    {"UploadFileIsAFolder", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       fs::create_directory(t.Files() / "folder.usr");
       return Upload(t.Files() / "folder.usr");
     },
     {kFailure}, "Selected DB file can't be used (a folder) : <file>"},
    {"UploadFileIsANamedPipe", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       MakeFifo(t.Files() / "pipe.usr");
       return Upload(t.Files() / "pipe.usr");
     },
     {kFailure}, "Selected DB file can't be used (a named pipe) : <file>"},
    {"UploadFileWithoutReadPermission", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       const fs::path path = t.GoodDatabase();
       fs::permissions(path, fs::perms::none);
       return Upload(path);
     },
     {kFailure}, "Selected DB file can't be used (Permission denied) : <file>", true},
    {"UploadFileEmpty", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       WriteBytes(t.Files() / "empty.usr", "");
       return Upload(t.Files() / "empty.usr");
     },
     {kFailure}, "Selected DB file can't be used (empty) : <file>"},
    {"UploadFileShorterThanItsHeader", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       const fs::path path = t.GoodDatabase();
       fs::resize_file(path, 100);
       return Upload(path);
     },
     {kFailure}, "Selected DB file is too short : 100 bytes, the block ends at 1507504 : <file>"},
    {"UploadFileCutInsideTheDatabase", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       const fs::path path = t.GoodDatabase();
       fs::resize_file(path, 176 + kZel300Block / 2);
       return Upload(path);
     },
     {kFailure}, "Selected DB file is too short : 753840 bytes, the block ends at 1507504 : <file>"},
    {"UploadFileWithAnotherFilesHeader", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       const fs::path path = t.GoodDatabase();
       std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
       const std::string program = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(169, '\x90');
       file.write(program.data(), static_cast<std::streamsize>(program.size()));  // a program, not a database
       return Upload(path);
     },
     {kFailure}, "Selected DB file doesn't have valid header !!"},
    {"UploadFileWithAbsurdHeaderTexts", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       const fs::path path = t.GoodDatabase();
       std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
       file.seekp(16);
       file.write("\xff\xfe\x01\x02\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b", 16);  // no version text
       return Upload(path);
     },
     {"This is not the DB File of ZEL-300 ", kFailure}, "Negotiating...Fail"},

    // The file a download fills.
    {"DownloadIntoAReadOnlyFolder", kSerialRadio, kDownloadRadio,
     [](BadInputTableTest& t) { return Upload(t.ReadOnly() / "fetched.usr"); }, {kFailure},
     "Selected DB file can't be used (<denied>) : <file>"},
    {"DownloadOntoAFolder", kSerialRadio, kDownloadRadio,
     [](BadInputTableTest& t) {
       fs::create_directory(t.Files() / "folder.usr");
       return Upload(t.Files() / "folder.usr");
     },
     {kFailure}, "Selected DB file can't be used (a folder) : <file>"},
    {"DownloadOntoANamedPipe", kSerialRadio, kDownloadRadio,
     [](BadInputTableTest& t) {
       MakeFifo(t.Files() / "pipe.usr");
       return Upload(t.Files() / "pipe.usr");
     },
     {kFailure}, "Selected DB file can't be used (a named pipe) : <file>"},
    {"DownloadIntoAFolderThatDoesNotExist", kSerialRadio, kDownloadRadio,
     [](BadInputTableTest& t) { return Upload(t.Files() / "no-such-folder" / "fetched.usr"); }, {kFailure},
     "Selected DB file can't be used (No such file or directory) : <file>"},

    // The serial port.
    {"PortMissing", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       t.PointCom1At("/dev/ttyNoSuchPort9");
       return Upload(t.GoodDatabase());
     },
     {kFailure}, "No such file or directory : the device /dev/ttyNoSuchPort9 does not exist"},
    {"PortHeldByAnotherProgram", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       t.HoldCom1();
       return Upload(t.GoodDatabase());
     },
     {kFailure}, "Device or resource busy : another program holds <port>"},
    {"PortIsARegularFile", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       WriteBytes(t.Files() / "not-a-port", "");
       t.PointCom1At((t.Files() / "not-a-port").string());
       return Upload(t.GoodDatabase());
     },
     {kFailure}, "Inappropriate ioctl for device : <files>/not-a-port is not a serial port"},
    {"PortIsDevNull", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       t.PointCom1At("/dev/null");
       return Upload(t.GoodDatabase());
     },
     {kFailure}, "Inappropriate ioctl for device : /dev/null is not a serial port"},
    {"PortWithoutPermission", kSerialRadio, kUploadRadio,
     [](BadInputTableTest& t) {
       ::chmod(t.ExchangePort().c_str(), 0);
       return Upload(t.GoodDatabase());
     },
     {kFailure},
     "Permission denied : the user needs read and write access to <port> (on Debian: the dialout group)", true},

    // The exchange's address.
    {"AddressThatCannotBeOne", kTcpRadio, kUploadRadio,
     [](BadInputTableTest& t) { return Input{t.GoodDatabase(), "10.0.0.300"}; }, {"IP Address is not valid !"}, ""},
    {"AddressWithAPort", kTcpRadio, kUploadRadio,
     [](BadInputTableTest& t) { return Input{t.GoodDatabase(), "10.0.0.7:5002"}; }, {"IP Address is not valid !"},
     ""},
    {"AddressWhereNothingListens", kTcpRadio, kUploadRadio,
     [](BadInputTableTest& t) { return Input{t.GoodDatabase(), sim::UniqueLoopbackAddress()}; }, {kFailure},
     "Connecting to system...Fail", false,
     "failed : Connection refused"},
};

std::string Expand(std::string text, const fs::path& file, const fs::path& files, const std::string& port) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<file>", file.string()},
                                    {"<files>", files.string()},
                                    {"<port>", port},
                                    // The kernel's folder refuses even the superuser, in words of its own.
                                    {"<denied>", PermissionsDoNotApply() ? "Operation not permitted" : "Permission denied"}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

TEST_P(BadInputTableTest, TellsWhyAndLosesNothing) {
  const Row& row = GetParam();
  if (row.needs_permissions && PermissionsDoNotApply()) {
    GTEST_SKIP() << "running as root: file permissions do not hold this process back";
  }
  const Input input = row.make(*this);
  const FolderPicture files_before = PictureOf(files_);
  const bool refused_on_the_page = row.status.empty() && row.boxes.back() != kFailure;

  DbferryPages pages;
  CWizardApp wizard(pages);
  Outcome outcome;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [](QWidget& dialog) {
              Choose(dialog, kZel300Radio);
              Click(dialog, 1);
            })
      .When("connectionTypeDialog",
            [&row](QWidget& dialog) {
              Choose(dialog, row.link_radio);
              Choose(dialog, row.direction_radio);
              Click(dialog, 1);
            })
      .When("userInfoDialog", [&](QWidget& dialog) {
        Control<QLineEdit>(dialog, 1002).setText(QString::fromStdString(input.file.string()));
        Control<QLineEdit>(dialog, 1003).setText("7H3k");
        if (row.link_radio == kTcpRadio) {
          Control<QComboBox>(dialog, 1073).setEditText(QString::fromStdString(input.address));
        } else {
          Select(dialog, 1062, "COM1");
        }
        Click(dialog, 1);
      });
  AfterUserInfo(driver, refused_on_the_page, row.boxes.size(), outcome);

  wizard.InitInstance();
  wizard.RunStepLoop();

  EXPECT_TRUE(driver.Done());
  ExpectTold(outcome, row.boxes, Expand(row.status, input.file, files_, ExchangePort()), dir_, row.trace);
  if (refused_on_the_page) {
    EXPECT_EQ(settings_->GetString("IP_Section", "IP1", "none"), "none") << "a refused page stores nothing";
  }
  // Nothing lost, nothing left behind: no side file of a download, the user's files as they were.
  EXPECT_EQ(PictureOf(files_), files_before);
  // The exchange was never asked to take or send a database.
  EXPECT_EQ(ExchangeRecord().data_phases, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& case_info) { return std::string(case_info.param.name); });

}  // namespace bad_input_table_test
}  // namespace frontend_test
