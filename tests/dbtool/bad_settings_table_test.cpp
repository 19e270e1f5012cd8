// dbferry started on a settings file with garbage in it, one row a value: words where numbers
// belong, numbers outside every list, numbers too big for an int, huge texts, a file of random
// bytes. The program starts, each page shows a sound value in place of the garbage, and what the
// user did not confirm stays in the file as it was.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <fstream>
#include <string>

#include "bad_input_support.h"
#include "dbtool/dbferry_pages.h"
#include "frontend/wizard_app.h"
#include "frontend/wizard_state.h"
#include "wizard_run_fixture.h"

namespace frontend_test {
namespace bad_settings_table_test {

namespace fs = std::filesystem;

constexpr int kZel300Radio = 1026, kIsdnRadio = 1026, kTcpRadio = 1027, kSerialRadio = 1045;
constexpr int kUploadRadio = 1062;

// What the pages showed.
struct Seen {
  int system = kZel300Radio;  // the checked radio; -1 none
  int link = kIsdnRadio;
  int direction = kUploadRadio;
  QString port = "COM1";
  QString speed = "19200";
  QString file = ".USR";
  QString remote;
  bool reset = false;

  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "system " << seen.system << ", link " << seen.link << ", direction " << seen.direction << ", port "
       << seen.port.toStdString() << ", speed " << seen.speed.toStdString() << ", file of "
       << seen.file.size() << " characters, remote of " << seen.remote.size() << " characters, reset "
       << seen.reset;
}

struct Row {
  const char* name;
  std::string file_text;  // the whole settings file as it is when the program starts
  int link_radio;         // the link the user picks on the way to the user information page
  Seen seen;              // what the pages show
  std::string kept;       // a line of the file that is still there after Quit (empty: none)
};

// A failing row names itself.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

Seen With(const std::function<void(Seen&)>& change) {
  Seen seen;
  change(seen);
  return seen;
}

const std::string kHuge(100000, 'Z');
constexpr char kRandomBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe[\x01]\n=\x02\x03";
// A line edit holds at most this many characters: a longer text shows its beginning.
const QString kHugeShown = QString::fromStdString(kHuge.substr(0, 32767));

const Row kRows[] = {
    {"SystemTypeAWord", "[Information]\nSystem%20Type=ZEL-300\n", kSerialRadio, {}, ""},
    {"SystemTypeOutsideTheList", "[Information]\nSystem%20Type=99\n", kSerialRadio,
     With([](Seen& s) { s.system = -1; }), ""},
    {"SystemTypeTooBigForANumber", "[Information]\nSystem%20Type=99999999999999999999\n", kSerialRadio, {}, ""},
    {"SystemTypeAStoredObject", "[Information]\nSystem%20Type=\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Junk)\"\n",
     kSerialRadio, {}, ""},
    {"ConnectionTypeAWord", "[Information]\nConnection%20Type=serial\n", kSerialRadio, {}, ""},
    {"ConnectionTypeOutsideTheList", "[Information]\nConnection%20Type=-7\n", kSerialRadio,
     With([](Seen& s) { s.link = -1; }), ""},
    {"DirectionOutsideTheList", "[Information]\nUpDown%20Select=5\n", kSerialRadio,
     With([](Seen& s) { s.direction = -1; }), ""},
    {"PortNumberAWord", "[COMConfiguration]\nPortNumber=COM3\n", kSerialRadio, {}, "PortNumber=COM3"},
    {"PortNumberOutsideTheList", "[COMConfiguration]\nPortNumber=4096\n", kSerialRadio,
     With([](Seen& s) { s.port = ""; }), "PortNumber=4096"},
    {"SpeedAWord", "[COMConfiguration]\nBaudRate=fast\n", kSerialRadio, {}, "BaudRate=fast"},
    {"SpeedOutsideTheList", "[COMConfiguration]\nBaudRate=-40000\n", kSerialRadio, {}, "BaudRate=-40000"},
    {"ResetCheckOutsideOnAndOff", "[UserInfoConfiguration]\nResetCheck=7\n", kSerialRadio, {}, "ResetCheck=7"},
    {"HugeFileName", "[UserInfoConfiguration]\nDBFileName=" + kHuge + "\n", kSerialRadio,
     With([](Seen& s) { s.file = kHugeShown; }), "DBFileName=" + kHuge},
    {"HugeAddressAndAnOrderOutsideTheList", "[IP_Section]\nIP1=" + kHuge + "\nIPORDER=1000\n", kTcpRadio,
     With([](Seen& s) { s.remote = kHugeShown; }), "IPORDER=1000"},
    {"RandomBytes", std::string(kRandomBytes, sizeof kRandomBytes - 1), kSerialRadio, {}, ""},
};

class BadSettingsTableTest : public WizardRunFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(BadSettingsTableTest, ThePagesShowSoundValuesAndQuitKeepsTheRest) {
  const Row& row = GetParam();
  RestartWithSettingsFile(settings_, row.file_text);

  DbferryPages pages;
  CWizardApp wizard(pages);
  Seen seen;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [&](QWidget& dialog) {
              seen.system = CheckedRadio(dialog, {1026, 1045, 1027, 1028, 1029, 1030, 1031});
              Choose(dialog, kZel300Radio);
              Click(dialog, 1);
            })
      .When("connectionTypeDialog",
            [&](QWidget& dialog) {
              seen.link = CheckedRadio(dialog, {1026, 1027, 1045, 1029, 1030});
              seen.direction = CheckedRadio(dialog, {1062, 1063});
              Choose(dialog, row.link_radio);
              Choose(dialog, kUploadRadio);
              Click(dialog, 1);
            })
      .When("userInfoDialog", [&](QWidget& dialog) {
        seen.port = TextOf(dialog, 1062);
        seen.speed = TextOf(dialog, 1061);
        seen.file = TextOf(dialog, 1002);
        seen.remote = TextOf(dialog, 1073);
        seen.reset = Control<QCheckBox>(dialog, 1069).isChecked();
        Click(dialog, 2);  // Quit: nothing stored
      });

  wizard.InitInstance();
  wizard.RunStepLoop();

  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_EQ(seen, row.seen);
  if (!row.kept.empty()) ExpectSettingsLineKept(*settings_, row.kept);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadSettingsTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& case_info) { return std::string(case_info.param.name); });

}  // namespace bad_settings_table_test
}  // namespace frontend_test
