// swlift started on a settings file with garbage in it, one row a value: words where numbers
// belong, numbers outside every list, huge texts, a file of random bytes. The program starts, each
// page shows a sound value in place of the garbage, and Quit leaves in the file what the user did
// not confirm.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <fstream>
#include <string>

#include "bad_input_support.h"
#include "engine/session/session_worker.h"
#include "frontend/wizard_state.h"
#include "upgrade/swlift_pages.h"
#include "upgrade/upgrade_app.h"
#include "wizard_run_fixture.h"

namespace frontend_test {
namespace bad_settings_table_test {

namespace fs = std::filesystem;

constexpr int kZel20Radio = 1029, kIsdnRadio = 1026, kSerialRadio = 1045;

// What the pages showed.
struct Seen {
  int system = 1026;  // the checked radio (ZEL-300); -1 none
  int link = kIsdnRadio;
  QString port = "COM1";
  QString speed = "19200";
  QString image = ".BIN";

  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "system " << seen.system << ", link " << seen.link << ", port " << seen.port.toStdString() << ", speed "
       << seen.speed.toStdString() << ", image path of " << seen.image.size() << " characters";
}

struct Row {
  const char* name;
  std::string file_text;  // the whole settings file as it is when the program starts
  Seen seen;
  std::string kept;  // a line of the file still there after Quit (empty: none)
};

// A failing row names itself.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

Seen With(const std::function<void(Seen&)>& change) {
  Seen seen;
  change(seen);
  return seen;
}

const std::string kHuge(100000, 'Q');
constexpr char kRandomBytes[] = "\x1f\x8b\x08\0[\xff]\n\xfe=\x01\r\n=";

const Row kRows[] = {
    {"SystemTypeAWord", "[Information]\nSystem%20Type=ZEL-20\n", {}, ""},
    {"SystemTypeOutsideTheList", "[Information]\nSystem%20Type=-1\n", With([](Seen& s) { s.system = -1; }), ""},
    {"ConnectionTypeOutsideTheList", "[Information]\nConnection%20Type=5\n", With([](Seen& s) { s.link = -1; }), ""},
    {"PortNumberAWord", "[COMConfiguration]\nPortNumber=ttyS0\n", {}, "PortNumber=ttyS0"},
    {"HugeImageName", "[UserInfoConfiguration]\nBINFileName=" + kHuge + "\n",
     With([](Seen& s) { s.image = QString::fromStdString(kHuge.substr(0, 32767)); }), "BINFileName=" + kHuge},
    {"HugeDialNumber", "[UserInfoConfiguration]\nDialNumber=" + kHuge + "\n", {}, "DialNumber=" + kHuge},
    {"RandomBytes", std::string(kRandomBytes, sizeof kRandomBytes - 1), {}, ""},
};

class SwliftBadSettingsTableTest : public WizardRunFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(SwliftBadSettingsTableTest, ThePagesShowSoundValuesAndQuitKeepsTheRest) {
  const Row& row = GetParam();
  RestartWithSettingsFile(settings_, row.file_text);

  SwliftPages pages(QLocale::English, UpgradeSessions());
  CUpgradeApp wizard(pages);
  Seen seen;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [&](QWidget& dialog) {
              seen.system = CheckedRadio(dialog, {1026, 1027, 1028, 1029, 1030, 1031, 1032});
              Choose(dialog, kZel20Radio);
              Click(dialog, 1);
            })
      .When("connectionTypeDialog",
            [&](QWidget& dialog) {
              seen.link = CheckedRadio(dialog, {1026, 1027, 1045, 1029, 1028});
              Choose(dialog, kSerialRadio);
              Click(dialog, 1);
            })
      .When("userInfoDialog", [&](QWidget& dialog) {
        seen.port = TextOf(dialog, 1062);
        seen.speed = TextOf(dialog, 1061);
        seen.image = TextOf(dialog, 1002);
        Click(dialog, 2);  // Quit: nothing stored
      });

  wizard.InitInstance();
  wizard.RunStepLoop();

  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_EQ(seen, row.seen);
  if (!row.kept.empty()) ExpectSettingsLineKept(*settings_, row.kept);
}

INSTANTIATE_TEST_SUITE_P(Rows, SwliftBadSettingsTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& case_info) { return std::string(case_info.param.name); });

}  // namespace bad_settings_table_test
}  // namespace frontend_test
