// The progress dialog on the modem link: Start shows the modem dialog and dials the chosen modem
// before the session; a session runs only over a connected call, and the call is hung up when the
// session ends and when the user quits. The telephony service is the scripted one; the call's tty
// is a pseudo-terminal.
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <thread>
#include <optional>

#include "common/case_name.h"
#include "dbtool/dbferry_pages.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/wizard_state.h"
#include "engine/session/session_state.h"
#include "front_end_fixture.h"
#include "links/modem_comm.h"
#include "platform/profile_keys.h"
#include "sim/pty_pair.h"
#include "support/scripted_telephony.h"

namespace frontend_test {
namespace progress_modem_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Outcome = support::DialOutcome::Kind;

constexpr int kStart = 1012, kBack = 1018, kQuit = 1020;
constexpr char kNumber[] = "0312345678";
constexpr char kNotConfigured[] =
    "Modem is not configured.\n\nPlease configure your modem before you try to make a modem connection.";

bool Enabled(const QWidget& dialog, int id) { return ControlOf(dialog, id).isEnabled(); }

class ProgressModemTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    HeldSession::Instance().Prepare(0, true);
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kUpDownSelect, 0);
    profile_.Write(settings::kConnectionType, settings::kConnectionModem);
    g_strDBFilePath = "/data/site.usr";
    g_strRemoteAddress = kNumber;
    dialog_ = std::make_unique<CProgressInfoDlg>(HeldSession::Entries(), ReportDatabaseSuccess);
  }

  void TearDown() override {
    HeldSession::Instance().Release();
    dialog_.reset();
    g_hModemComm = -1;
    g_bModemConnected = false;
    FrontEndTest::TearDown();
  }

  void AnswerDial(const std::string& number, Outcome kind) {
    telephony_.SetDialOutcome(number, {kind, kind == Outcome::kConnected ? pty_.MasterFd() : -1});
  }

  [[nodiscard]] std::string Monitor() const { return dialog_->Monitor().Contents().toStdString(); }
  // The modem link left no line open and no call behind.
  void ExpectHungUp() const {
    EXPECT_EQ(g_hModemComm.load(), -1);
    EXPECT_FALSE(g_bModemConnected.load());
    EXPECT_EQ(telephony_.OpenLineCount(), 0u);
    EXPECT_EQ(telephony_.CallCount(), 0u);
  }

  support::ScriptedTelephony telephony_;
  support::ScopedTelephony installed_{telephony_};
  sim::PtyPair pty_ = sim::PtyPair::Open();
  std::unique_ptr<CProgressInfoDlg> dialog_;
};

TEST_F(ProgressModemTest, StartDialsTheChosenModemAndTheSessionRunsOverTheCallUntilItsEnd) {
  telephony_.AddLine({});
  AnswerDial(kNumber, Outcome::kConnected);
  int comm_in_session = -1;
  bool connected_in_session = false;
  SeenBoxes boxes;
  ModalDriver driver;
  driver.When("progressDialog", [](QWidget& dialog) { Click(dialog, kStart); })
      .When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, 1); })
      .When("messageBox", Answer(boxes));
  std::thread watcher([&] {
    if (!HeldSession::Instance().WaitStarted(10s)) return;
    comm_in_session = g_hModemComm.load();
    connected_in_session = g_bModemConnected.load();
    HeldSession::Instance().Release();
  });

  dialog_->Run();
  watcher.join();

  EXPECT_EQ(HeldSession::Instance().Runs(), 1);
  EXPECT_GE(comm_in_session, 0);
  EXPECT_NE(comm_in_session, pty_.MasterFd()) << "the modem link keeps a descriptor of its own";
  EXPECT_TRUE(connected_in_session);
  EXPECT_THAT(Texts(boxes), ElementsAre("Success to up/download DB !"));
  EXPECT_EQ(profile_.Get(settings::kModem), 0);
  const std::string monitor = Monitor();
  EXPECT_THAT(monitor, HasSubstr("Connecting via MODEM...SUCCESS"));
  const std::vector<std::string> calls = telephony_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "MakeCall 0 0312345678 110-38400"), calls.end());
  ExpectHungUp();
  EXPECT_EQ(g_nProgramStep, STEP_RESULT);
}

// Every Start on the modem link that does not end in a connected call: no session, Start and Back
// usable again, and nothing of the modem link left.
struct FailedStart {
  const char* name;
  bool has_line;
  std::optional<Outcome> outcome;  // none: the number gets no outcome configured
  const char* number;
  bool cancel;  // the user cancels the modem dialog
  std::vector<QString> boxes;
  bool dialled;  // "Connecting via MODEM...FAIL"
};

void PrintTo(const FailedStart& c, std::ostream* out) { *out << c.name; }

class ProgressModemFailures : public ProgressModemTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(ProgressModemFailures, StartRunsNoSessionAndCanBePressedAgain) {
  const FailedStart& c = GetParam();
  if (c.has_line) telephony_.AddLine({});
  if (c.outcome) AnswerDial(c.number, *c.outcome);
  g_strRemoteAddress = c.number;
  SeenBoxes boxes;
  bool start_enabled = false, back_enabled = false, quit_enabled = false;
  ModalDriver driver;
  driver.When("progressDialog", [](QWidget& dialog) { Click(dialog, kStart); })
      .When("modemConfigDialog", [&](QWidget& dialog) { Click(dialog, c.cancel ? 2 : 1); });
  if (!c.boxes.empty()) driver.When("modemWarning", Answer(boxes));
  driver.When("progressDialog", [&](QWidget& dialog) {
    start_enabled = Enabled(dialog, kStart);
    back_enabled = Enabled(dialog, kBack);
    quit_enabled = Enabled(dialog, kQuit);
    Click(dialog, kQuit);
  });

  dialog_->Run();

  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(Texts(boxes), QStringList(c.boxes.begin(), c.boxes.end()));
  EXPECT_TRUE(start_enabled);
  EXPECT_TRUE(back_enabled);
  EXPECT_TRUE(quit_enabled);
  EXPECT_EQ(HeldSession::Instance().Runs(), 0);
  EXPECT_FALSE(g_bSessionRunning);
  const std::string monitor = Monitor();
  if (c.dialled) {
    EXPECT_THAT(monitor, HasSubstr("Connecting via MODEM...FAIL"));
  } else {
    EXPECT_THAT(monitor, Not(HasSubstr("Connecting via MODEM")));
  }
  EXPECT_THAT(monitor, Not(HasSubstr("SUCCESS")));
  ExpectHungUp();
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressModemFailures,
    ::testing::Values(FailedStart{"busy", true, Outcome::kBusy, kNumber, false, {}, true},
                      FailedStart{"no carrier", true, Outcome::kNoCarrier, kNumber, false, {}, true},
                      FailedStart{"the dial request refused", true, Outcome::kErrorReply, kNumber, false, {}, true},
                      FailedStart{"a number with a command after it", true, Outcome::kConnected,
                                  "0312345678;ATH", false, {}, true},
                      FailedStart{"the modem dialog cancelled", true, Outcome::kConnected, kNumber, true, {}, false},
                      FailedStart{"no modem to choose", false, std::nullopt, kNumber, false, {kNotConfigured}, false}),
    testcases::NameOf<FailedStart>);

// The dial keeps the window painted; meanwhile Quit, Enter and Esc neither end the dialog under the
// dial nor dial a second time.
TEST_F(ProgressModemTest, WhileTheModemDialsQuitEnterAndEscDoNothing) {
  telephony_.AddLine({});  // the number gets no answer: the dial waits out its limit
  // The dial's minute then lasts over a second of real time: room for the keys on a busy machine.
  platform::SetProtocolSpeedUp(50);
  bool quit_enabled = true;
  bool pressed = false;
  ModalDriver driver;
  // The keys go while the dial runs: once the monitor shows the call started and not yet ended.
  QTimer dial_watch;
  dial_watch.setInterval(5);
  QObject::connect(&dial_watch, &QTimer::timeout, dialog_.get(), [&] {
    const std::string monitor = Monitor();
    if (monitor.find("Connecting via MODEM") == std::string::npos) return;
    dial_watch.stop();
    if (monitor.find("Connecting via MODEM...") != std::string::npos) return;  // the dial ended first
    quit_enabled = Enabled(*dialog_, kQuit);
    Click(*dialog_, kQuit);
    Press(*dialog_, Qt::Key_Return);
    Press(*dialog_, Qt::Key_Escape);
    dialog_->close();
    pressed = true;
  });
  driver.When("progressDialog", [](QWidget& dialog) { Click(dialog, kStart); })
      .When("modemConfigDialog",
            [&](QWidget& dialog) {
              dial_watch.start();
              Click(dialog, 1);
            })
      .When("progressDialog", [](QWidget& dialog) { Click(dialog, kQuit); });

  dialog_->Run();

  EXPECT_TRUE(pressed);
  EXPECT_FALSE(quit_enabled);
  EXPECT_TRUE(driver.Done());
  const std::vector<std::string> calls = telephony_.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("MakeCall"); }), 1);
  EXPECT_THAT(Monitor(), HasSubstr("Connecting via MODEM...FAIL"));
  EXPECT_EQ(HeldSession::Instance().Runs(), 0);
  ExpectHungUp();
}

}  // namespace progress_modem_test
}  // namespace frontend_test
