// The modem dialog: which lines it lists and which one it preselects, what OK, Cancel, Esc and the
// close box store, the box when the telephony service cannot be used, and Properties, which shows
// and changes a line's device and initialisation string. The telephony service is the scripted one,
// with the lines each test lays out.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <vector>

#include "common/case_name.h"
#include "support/scripted_telephony.h"
#include "frontend/modem_config_dialog.h"
#include "frontend/modem_line_dialog.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace frontend_test {
namespace modem_config_dialog_test {

namespace tel = platform::telephony;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kModemList = 1021, kProperties = 1022, kOkButton = 1, kCancelButton = 2;
constexpr int kLineName = 1101, kLineDevice = 1102, kLineInit = 1103;
constexpr std::uint32_t kVoice = 0x4;

using support::ScriptedLine;
using support::ScriptedTelephony;

// A data-modem line of a name; its device, when it matters, is given as well.
ScriptedLine Modem(std::string name, std::string device = "/dev/ttyScripted") {
  ScriptedLine line;
  line.name = std::move(name);
  line.device_path = std::move(device);
  return line;
}

ScriptedLine Voice(std::string name) {
  ScriptedLine line;
  line.name = std::move(name);
  line.media_modes = kVoice;
  return line;
}

std::vector<ScriptedLine> DataModems(int count) {
  std::vector<ScriptedLine> lines;
  for (int i = 0; i < count; ++i) lines.push_back(Modem("Modem " + std::to_string(i)));
  return lines;
}

// The service with the lines, installed for the test.
class Service {
 public:
  explicit Service(const std::vector<ScriptedLine>& lines) {
    for (const ScriptedLine& line : lines) telephony.AddLine(line);
  }
  [[nodiscard]] long Count(const std::string& call) const { return std::ranges::count(telephony.Calls(), call); }
  // The dialog asked for lines and their capabilities and nothing else; its usage ended once.
  void ExpectOnlyLookedAndEndedItsUsage() const {
    for (const std::string& call : telephony.Calls()) {
      EXPECT_TRUE(call == "Initialize" || call == "Shutdown" || call.starts_with("NegotiateApiVersion ") ||
                  call.starts_with("GetDevCaps ") || call.starts_with("SetLineConfig "))
          << call;
    }
    EXPECT_EQ(Count("Initialize"), 1);
    EXPECT_EQ(Count("Shutdown"), 1);
  }

  ScriptedTelephony telephony;

 private:
  support::ScopedTelephony installed_{telephony};
};

QStringList Items(const QWidget& dialog) {
  const auto& list = Control<QComboBox>(dialog, kModemList);
  QStringList items;
  for (int i = 0; i < list.count(); ++i) items << list.itemText(i);
  return items;
}

class ModemConfigDialogTest : public FrontEndTest {};

// How the user ends the dialog, after choosing another entry or not.
enum class End { kOk, kCancel, kEsc, kCloseBox, kLastThenOk, kLastThenCancel, kLastThenCloseBox };

struct Case {
  const char* name;
  const platform::ProgramVariant* variant;
  std::vector<ScriptedLine> lines;
  int stored;  // "ModemConf"/"Modem" before the dialog opens
  End end;
  QStringList listed;
  int selected;
  std::vector<std::string> writes;  // by the end of the dialog; opening it writes nothing
  int stored_after;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ModemConfigCases : public ModemConfigDialogTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ModemConfigCases, ListsPreselectsAndStoresOnlyOnOk) {
  const Case& c = GetParam();
  const platform::ScopedProgramVariant variant(*c.variant);
  const Service service(c.lines);
  if (c.stored != -1) profile_.Write(settings::kModem, c.stored);
  profile_.ForgetWrites();
  CModemConfigDlg dialog;
  QStringList listed;
  int selected = -2;
  std::vector<std::string> writes_on_open;
  ModalDriver driver;
  driver.When("modemConfigDialog", [&](QWidget& shown) {
    EXPECT_EQ(shown.windowTitle().toStdString(), c.variant->modem_config_caption);
    listed = Items(shown);
    auto& list = Control<QComboBox>(shown, kModemList);
    selected = list.currentIndex();
    writes_on_open = profile_.Writes();
    switch (c.end) {
      case End::kLastThenOk: list.setCurrentIndex(list.count() - 1); [[fallthrough]];
      case End::kOk: Click(shown, kOkButton); break;
      case End::kLastThenCancel: list.setCurrentIndex(list.count() - 1); [[fallthrough]];
      case End::kCancel: Click(shown, kCancelButton); break;
      case End::kEsc: Press(shown, Qt::Key_Escape); break;
      case End::kLastThenCloseBox: list.setCurrentIndex(list.count() - 1); [[fallthrough]];
      case End::kCloseBox: shown.close(); break;
    }
  });

  const int result = dialog.Run();

  const bool ok = c.end == End::kOk || c.end == End::kLastThenOk;
  EXPECT_EQ(result, ok ? QDialog::Accepted : QDialog::Rejected);
  EXPECT_EQ(listed, c.listed);
  EXPECT_EQ(selected, c.selected);
  EXPECT_THAT(writes_on_open, IsEmpty());
  EXPECT_EQ(profile_.Writes(), c.writes);
  EXPECT_EQ(profile_.Get(settings::kModem), c.stored_after);
  service.ExpectOnlyLookedAndEndedItsUsage();
}

const std::vector<ScriptedLine> kOneThreeFour = {Voice("Voice 0"), Modem("Modem 1"), Voice("Voice 2"), Modem("Modem 3"),
                                                 Modem("Modem 4")};
const std::vector<ScriptedLine> kTwoModems = {Voice("Voice 0"), Modem("Modem 1"), Modem("Modem 2")};
// A line that agrees on the oldest API version only.
ScriptedLine OldModem() {
  ScriptedLine line = Modem("Old modem");
  line.highest_version = 0x10003;
  return line;
}
const std::vector<ScriptedLine> kOldAndNew = {OldModem(), Modem("New modem")};
const std::vector<std::string> kNoWrites;

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemConfigCases,
    ::testing::Values(
        Case{"stored 3 among data lines 1 3 4 selects the second", &platform::kDbferryVariant, kOneThreeFour, 3, End::kOk,
             {"Modem 1", "Modem 3", "Modem 4"}, 1, {"ModemConf/Modem=3"}, 3},
        Case{"stored 7 not listed selects the first and keeps 7 on Esc", &platform::kDbferryVariant, kTwoModems, 7,
             End::kEsc, {"Modem 1", "Modem 2"}, 0, kNoWrites, 7},
        Case{"stored 7 not listed gives way to the first on OK", &platform::kDbferryVariant, kTwoModems, 7, End::kOk,
             {"Modem 1", "Modem 2"}, 0, {"ModemConf/Modem=1"}, 1},
        Case{"nothing stored selects the first and OK stores it", &platform::kDbferryVariant, kTwoModems, -1, End::kOk,
             {"Modem 1", "Modem 2"}, 0, {"ModemConf/Modem=1"}, 1},
        Case{"nothing stored and Cancel stores nothing", &platform::kDbferryVariant, kTwoModems, -1, End::kCancel,
             {"Modem 1", "Modem 2"}, 0, kNoWrites, -1},
        Case{"another entry then OK stores it", &platform::kDbferryVariant, kTwoModems, 1, End::kLastThenOk,
             {"Modem 1", "Modem 2"}, 0, {"ModemConf/Modem=2"}, 2},
        Case{"another entry then Cancel stores nothing", &platform::kDbferryVariant, kTwoModems, 1, End::kLastThenCancel,
             {"Modem 1", "Modem 2"}, 0, kNoWrites, 1},
        Case{"another entry then the close box stores nothing", &platform::kDbferryVariant, kTwoModems, 1,
             End::kLastThenCloseBox, {"Modem 1", "Modem 2"}, 0, kNoWrites, 1},
        Case{"seventeen data lines list the first sixteen", &platform::kDbferryVariant, DataModems(17), 16, End::kOk,
             {"Modem 0", "Modem 1", "Modem 2", "Modem 3", "Modem 4", "Modem 5", "Modem 6", "Modem 7", "Modem 8", "Modem 9",
              "Modem 10", "Modem 11", "Modem 12", "Modem 13", "Modem 14", "Modem 15"},
             0, {"ModemConf/Modem=0"}, 0},
        Case{"dbferry lists a line of the oldest API version", &platform::kDbferryVariant, kOldAndNew, -1, End::kCancel,
             {"Old modem", "New modem"}, 0, kNoWrites, -1},
        Case{"swlift leaves a line of the oldest API version out", &platform::kSwliftVariant, kOldAndNew, -1,
             End::kOk, {"New modem"}, 0, {"ModemConf/Modem=1"}, 1},
        Case{"no data line keeps the modem chosen before on OK", &platform::kDbferryVariant,
             {Voice("Voice 0")}, 2, End::kOk, {}, -1, kNoWrites, 2},
        Case{"no line at all and nothing stored stores none on OK", &platform::kDbferryVariant, {}, -1, End::kOk, {},
             -1, {"ModemConf/Modem=-1"}, -1},
        Case{"no line at all keeps the choice on the close box", &platform::kDbferryVariant, {}, 4, End::kCloseBox, {},
             -1, kNoWrites, 4}),
    testcases::NameOf<Case>);

TEST_F(ModemConfigDialogTest, AServiceThatCannotBeUsedIsReportedAndTheEarlierChoiceSurvives) {
  Service service(DataModems(2));
  service.telephony.FailInitialize(tel::Status::kNoService);
  profile_.Write(settings::kModem, 1);
  profile_.ForgetWrites();
  SeenBoxes boxes;
  QStringList listed{"not looked at"};
  ModalDriver driver;
  driver.When("modemInitializationError", Answer(boxes)).When("modemConfigDialog", [&](QWidget& dialog) {
    listed = Items(dialog);
    Click(dialog, kOkButton);
  });

  CModemConfigDlg dialog;
  EXPECT_EQ(dialog.Run(), QDialog::Accepted);

  EXPECT_THAT(service.telephony.Calls(), ElementsAre("Initialize"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Modem Initialization Error");
  EXPECT_EQ(boxes[0].text, "Cannot initialize modem...");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_THAT(listed, IsEmpty());
  EXPECT_THAT(profile_.Writes(), IsEmpty());
  EXPECT_EQ(profile_.Get(settings::kModem), 1);
}

TEST_F(ModemConfigDialogTest, PropertiesWithoutALineSaysNoModemIsAvailable) {
  const Service service({});
  SeenBoxes boxes;
  ModalDriver driver;
  driver.When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, kProperties); })
      .When("noModemAvailable", Answer(boxes))
      .When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, kCancelButton); });

  CModemConfigDlg dialog;
  EXPECT_EQ(dialog.Run(), QDialog::Rejected);

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Warning");
  EXPECT_EQ(boxes[0].text, "No Modem Available...");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(driver.Done());
}

TEST_F(ModemConfigDialogTest, PropertiesShowAndChangeTheChosenLinesDeviceAndInitialisation) {
  // Line 1 has no name of its own: the settings name it by its device.
  Service service({Voice("Voice 0"), Modem("/dev/ttyACM0", "/dev/ttyACM0"), Modem("Desk modem", "/dev/ttyUSB3")});
  profile_.Write(settings::kModem, 1);
  QString name, device, init;
  QStringList listed_after;
  ModalDriver driver;
  driver.When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, kProperties); })
      .When("modemLineDialog",
            [&](QWidget& dialog) {
              EXPECT_EQ(dialog.windowTitle(), " Modem Properties - DBShuttle ZEL Series System");
              name = TextOf(dialog, kLineName);
              device = TextOf(dialog, kLineDevice);
              init = TextOf(dialog, kLineInit);
              Type(dialog, kLineDevice, "/dev/ttyACM1");
              Type(dialog, kLineInit, "AT&F E0 S0=0");
              Click(dialog, kOkButton);
            })
      .When("modemConfigDialog", [&](QWidget& dialog) {
        listed_after = Items(dialog);
        Click(dialog, kCancelButton);
      });

  CModemConfigDlg dialog;
  EXPECT_EQ(dialog.Run(), QDialog::Rejected);

  EXPECT_EQ(name, "/dev/ttyACM0");
  EXPECT_EQ(device, "/dev/ttyACM0");
  EXPECT_EQ(init, "ATZ");
  EXPECT_EQ(service.Count("SetLineConfig 1"), 1);
  const tel::LineConfig stored = service.telephony.GetLineConfig(1);
  EXPECT_EQ(stored.device_path, "/dev/ttyACM1");
  EXPECT_EQ(stored.init_string, "AT&F E0 S0=0");
  // A line named by its device keeps being named by it; the Cancel of the list keeps the choice.
  EXPECT_EQ(stored.name, "/dev/ttyACM1");
  EXPECT_THAT(listed_after, ElementsAre("/dev/ttyACM1", "Desk modem"));
  EXPECT_EQ(profile_.Get(settings::kModem), 1);
  service.ExpectOnlyLookedAndEndedItsUsage();
}

TEST_F(ModemConfigDialogTest, PropertiesRefuseAnInitialisationThatWouldSendASecondCommand) {
  const Service service({Modem("Modem 0", "/dev/ttyACM0")});
  SeenBoxes boxes;
  ModalDriver driver;
  driver.When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, kProperties); })
      .When("modemLineDialog",
            [](QWidget& dialog) {
              Control<QLineEdit>(dialog, kLineInit).setText("ATZ\rATD5551234");
              Click(dialog, kOkButton);
            })
      .When("messageBox", Answer(boxes))
      .When("modemLineDialog", [](QWidget& dialog) { Click(dialog, kCancelButton); })
      .When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, kCancelButton); });

  CModemConfigDlg dialog;
  dialog.Run();

  EXPECT_THAT(Texts(boxes),
              ElementsAre("The initialization string must be one AT command of printable characters, such as ATZ."));
  EXPECT_EQ(service.Count("SetLineConfig 0"), 0);
}

TEST(ModemLineConfigTest, DeviceIsATtyPathAndInitialisationOneAtCommand) {
  struct Row {
    const char* device;
    const char* init;
    bool accepted;
  };
  for (const Row& row : {Row{"/dev/ttyACM0", "ATZ", true}, Row{"/dev/ttyUSB1", "at&f", true},
                         Row{"/dev/serial/by-id/usb-modem", "ATZ E0 V1", true}, Row{"ttyACM0", "ATZ", false},
                         Row{"", "ATZ", false}, Row{"/", "ATZ", false}, Row{"/dev/ttyACM0\n", "ATZ", false},
                         Row{"/dev/ttyACM0", "", false}, Row{"/dev/ttyACM0", "Z", false},
                         Row{"/dev/ttyACM0", "ATZ\r", false}, Row{"/dev/ttyACM0", "ATZ;\x1b", false}}) {
    SCOPED_TRACE(testing::Message() << row.device << " / " << row.init);
    EXPECT_EQ(ModemLineConfigProblem({"a modem", row.device, row.init}).empty(), row.accepted);
  }
}

}  // namespace modem_config_dialog_test
}  // namespace frontend_test
