// The progress page over ISDN with dbferry's real session against the simulated line and exchange,
// from the progress step of the wizard to its result page: the ISDN settings the user confirmed
// are the waits' times and retries the session uses, and Quit (Yes) during the data phase clears
// the call at once and ends with the abort text.
#include <QPointer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "dbtool/dbferry_pages.h"
#include "engine/session/isdn/isdn_db_session.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_trace_files.h"
#include "engine/session/isdn_settings.h"
#include "engine/session/session_state.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/wizard_app.h"
#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/installed_isdn_line.h"
#include "wizard_run_fixture.h"

namespace frontend_test {
namespace {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

constexpr int kStart = 1012, kQuit = 1020, kRetry = 1273;
constexpr int kNegotiationWait = 1050, kNegotiationRetry = 1056, kDataWait = 1052, kDataRetry = 1058;
constexpr char kFailure[] = "Fail to up/download DB !\nSee Monitor dialog or trace file";
// A ZEL-20 and its range: one block of 0x80000 bytes at 0x01000000.
constexpr int kZel20 = 3;
constexpr std::uint32_t kBase = 0x01000000;
constexpr std::uint32_t kSize = 0x80000;
constexpr char kVersion[] = "QT66P-A1.00";
// The blocks from the PC before the data: PASSWORD_REQ to SERVICE_START_REQ; DATA_PC k is 6 + k.
constexpr int UploadBlock(int k) { return 6 + k; }

class ProgressIsdnTest : public WizardRunFixture {
 protected:
  void SetUp() override {
    WizardRunFixture::SetUp();
    wizard_.InitInstance();  // the start folder takes the protocol files; Quit reaches the session
    g_IsdnSettings = IsdnSettings{};
    settings_->Write(settings::kSystemType, kZel20);
    settings_->Write(settings::kConnectionType, settings::kConnectionIsdn);
    settings_->Write(settings::kUpDownSelect, 0);
    g_nUpDownSelect = 0;
    g_AdminPassword = {'1', '2', '3', '4'};
    g_strRemoteAddress = "0123456789";
    g_strDBFilePath = (dir_ / "site.usr").string();
    harness::WriteDatabaseFile(dir_ / "site.usr", kVersion, kSize);
    g_bUserAbort = false;
  }
  void TearDown() override {
    StopExchange();
    isdn_session::SetIsdnAbortFlag(nullptr);
    isdn_session::SetIsdnStartFolder("", false);
    g_IsdnSettings = IsdnSettings{};
    g_bUserAbort = false;
    WizardRunFixture::TearDown();
  }

  void StartExchange(sim::IsdnLineScript script, sim::IsdnDataFaults faults = {}) {
    script.exchange.version_text = kVersion;
    script.exchange.data_phase = sim::IsdnDataPhase(record_, harness::ExchangeBlock, std::move(faults));
    line_ = std::make_unique<sim::InstalledIsdnLine>(std::move(script));
  }
  void StopExchange() { line_.reset(); }

  // The user's ISDN settings: one phase's waiting time and retry count, confirmed in the warning.
  static void ConfirmIsdnSettings(int wait_combo, const char* seconds, int retry_combo, const char* retries) {
    CIsdnSettingsDlg dialog;
    ModalDriver driver;
    driver
        .When("isdnSettingsDialog",
              [&](QWidget& settings) {
                Select(settings, wait_combo, seconds);
                Select(settings, retry_combo, retries);
                Click(settings, 1);
              })
        .When("defaultWarnDialog", [](QWidget& warning) { Click(warning, 1); });
    dialog.Run();
  }

  // The wizard from its progress step to the end of the result page that follows.
  void RunFromProgress() {
    g_nProgramStep = STEP_PROGRESS;
    wizard_.RunStepLoop();
  }

  DbferryPages pages_;
  CWizardApp wizard_{pages_};
  std::shared_ptr<sim::IsdnDataRecord> record_ = std::make_shared<sim::IsdnDataRecord>();
  std::unique_ptr<sim::InstalledIsdnLine> line_;
};

TEST_F(ProgressIsdnTest, TheWaitsTakeTheConfirmedIsdnSettings) {
  struct Case {
    const char* seconds;
    const char* retries;
  };
  for (const Case c : {Case{"10", "2"}, Case{"2", "4"}}) {
    SCOPED_TRACE(std::string(c.seconds) + " s, " + c.retries);
    ConfirmIsdnSettings(kNegotiationWait, c.seconds, kNegotiationRetry, c.retries);
    sim::IsdnLineScript script;
    script.exchange.silent_answers[sim::Request::kVersion] = 99;
    StartExchange(std::move(script));

    Clock::time_point started;
    Clock::time_point reported;
    QPointer<QWidget> progress;
    QString retry_shown;
    SeenBoxes boxes;
    ModalDriver driver(30s);
    driver
        .When("progressDialog",
              [&](QWidget& dialog) {
                progress = &dialog;
                started = Clock::now();
                Click(dialog, kStart);
              })
        .When("messageBox",
              [&](QWidget& box) {
                reported = Clock::now();
                retry_shown = TextOf(*progress, kRetry);
                Answer(boxes)(box);
              })
        .When("messageBox", Answer(boxes))
        .When("againDialog", [](QWidget& again) { Click(again, 2); });

    RunFromProgress();

    EXPECT_EQ(g_nSessionResult.load(), isdn_session::kIsdnNoInformation);
    EXPECT_THAT(Texts(boxes), ElementsAre(kFailure, "ERROR : Remote system does not respond !"));
    // The VERSION_REQ went out once in each period, and each expired period counts as a retry.
    const int periods = std::stoi(c.retries);
    const std::vector<std::uint8_t> frames = harness::FrameTypes(line_->Exchange().Record());
    EXPECT_EQ(std::count(frames.begin(), frames.end(), VERSION_REQ), periods);
    EXPECT_EQ(retry_shown, c.retries);
    // The periods last the waiting time (the protocol's time runs 20 times faster here).
    const auto waited = std::chrono::duration<double>(reported - started).count();
    EXPECT_GE(waited, std::stoi(c.seconds) * periods / 20.0 * 0.95);
    StopExchange();
  }
}

TEST_F(ProgressIsdnTest, QuitInTheDataPhaseClearsTheCallAtOnceAndEndsWithTheAbortText) {
  // Long waits and many retries: without the user's Quit the silent exchange would hold the
  // session for minutes.
  ConfirmIsdnSettings(kDataWait, "60", kDataRetry, "10");
  std::atomic<bool> reached{false};
  sim::IsdnLineScript script;
  // The exchange holds block 10 until the user has answered Yes, then falls silent.
  script.before_block = [&reached](int n) {
    if (n != UploadBlock(10)) return;
    reached = true;
    const auto limit = Clock::now() + 20s;
    while (!g_bUserAbort.load() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  };
  sim::IsdnDataFaults faults;
  faults.silent_from = 10;
  StartExchange(std::move(script), std::move(faults));

  Clock::time_point yes;
  Clock::time_point reported;
  int result = -1;
  SeenBoxes boxes;
  ModalDriver driver(30s);
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              Click(dialog, kStart);
              ASSERT_TRUE(WaitUntil([&] { return reached.load(); }, 20s));
              Click(dialog, kQuit);
            })
      .When("stillInProgressDialog",
            [&](QWidget& question) {
              yes = Clock::now();
              Click(question, 1);
            })
      .When("messageBox",
            [&](QWidget& box) {
              reported = Clock::now();
              Answer(boxes)(box);
            })
      .When("messageBox",
            [&](QWidget& box) {
              result = g_nSessionResult.load();
              Answer(boxes)(box);
            })
      .When("progressDialog", [](QWidget& dialog) { Click(dialog, kQuit); });  // shown again after a failure

  RunFromProgress();

  EXPECT_EQ(result, isdn_session::kIsdnLineLostInData);
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_THAT(Texts(boxes), ElementsAre(kFailure, "ERROR : User has aborted database up/download !"));
  // The call was cleared at the next look of the wait, not after its periods.
  EXPECT_LT(std::chrono::duration<double>(reported - yes).count(), 10.0);
  EXPECT_FALSE(line_->Exchange().Network().CallUp());
  EXPECT_FALSE(g_bUserAbort.load());  // the result page took it
}

}  // namespace
}  // namespace frontend_test
