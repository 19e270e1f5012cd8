// The progress page over ISDN with a program's real pages and session against the simulated line
// and exchange, from the wizard's progress step to its result page: the program started in the
// test's folder (its protocol files go there, the user's Quit reaches the ISDN session), ISDN
// chosen, and the exchange scripted by the test. Two runs that both programs' tests share: the
// ISDN settings the user confirmed in force for an unanswered VERSION_REQ, and Quit answered Yes
// while the exchange holds an image or database block.
//
// Threads: the test's thread is the user interface; the session runs on the progress page's
// worker; the exchange's hook runs on the simulated line's carrying thread.
#pragma once

#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/frames.h"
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
#include "sim/capi/installed_isdn_line.h"
#include "sim/capi/isdn_data_phase.h"
#include "wizard_run_fixture.h"

namespace frontend_test {

class IsdnProgressFixture : public WizardRunFixture {
 protected:
  static constexpr int kStart = 1012, kQuit = 1020, kRetry = 1273;
  static constexpr int kNegotiationWait = 1050, kNegotiationRetry = 1056, kDataWait = 1052, kDataRetry = 1058;
  using Clock = std::chrono::steady_clock;

  // The program's pages, with its real sessions.
  [[nodiscard]] virtual std::unique_ptr<WizardPages> MakePages() = 0;

  void SetUp() override {
    WizardRunFixture::SetUp();
    pages_ = MakePages();
    wizard_ = std::make_unique<CWizardApp>(*pages_);
    wizard_->InitInstance();
    g_IsdnSettings = IsdnSettings{};
    settings_->Write(settings::kConnectionType, settings::kConnectionIsdn);
    g_AdminPassword = {'1', '2', '3', '4'};
    g_strRemoteAddress = "0123456789";
    g_bUserAbort = false;
  }
  void TearDown() override {
    StopExchange();
    isdn_session::SetIsdnAbortFlag(nullptr);
    isdn_session::SetIsdnStartFolder("", false);
    g_IsdnSettings = IsdnSettings{};
    g_bUserAbort = false;
    wizard_.reset();
    pages_.reset();
    WizardRunFixture::TearDown();
  }

  void StartExchange(sim::IsdnLineScript script, const std::string& version, sim::IsdnDataFaults faults = {}) {
    script.exchange.version_text = version;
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

  // What the user saw of an ISDN session that failed: the boxes of its end and of the result page,
  // the session's result, the retry count shown at its end and the seconds from a mark (Start or
  // the user's Yes) to its end.
  struct Outcome {
    QStringList boxes;
    int result = -1;
    QString retry_shown;
    double seconds = 0;
  };

  // The negotiation's settings in force: the exchange never answers VERSION_REQ; the session's
  // end, then the result page's text and the again dialog (No).
  Outcome UnansweredVersion(const std::string& version) {
    sim::IsdnLineScript script;
    script.exchange.silent_answers[sim::Request::kVersion] = 99;
    StartExchange(std::move(script), version);
    Outcome outcome;
    Clock::time_point started;
    QPointer<QWidget> progress;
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
                outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
                outcome.retry_shown = TextOf(*progress, kRetry);
                Answer(boxes)(box);
              })
        .When("messageBox",
              [&](QWidget& box) {
                outcome.result = g_nSessionResult.load();
                Answer(boxes)(box);
              })
        .When("againDialog", [](QWidget& again) { Click(again, 2); });
    RunFromProgress();
    outcome.boxes = Texts(boxes);
    return outcome;
  }

  // VERSION_REQ frames the exchange of the last call received.
  [[nodiscard]] long VersionRequests() {
    const std::vector<std::uint8_t> frames = harness::FrameTypes(line_->Exchange().Record());
    return std::count(frames.begin(), frames.end(), VERSION_REQ);
  }

  // Quit while the data goes: the exchange holds DATA_PC block (of the image or database block)
  // until the user has answered Yes, then falls silent, with waits so long that only the Quit can
  // end the session soon. The session's end, the abort text, the progress page again (Quit).
  Outcome QuitInTheDataPhase(const std::string& version, std::uint32_t block) {
    ConfirmIsdnSettings(kDataWait, "60", kDataRetry, "10");
    std::atomic<bool> reached{false};
    sim::IsdnLineScript script;
    script.before_block = [&reached, block](int, const sim::CapiBytes& frame) {
      const bool data_pc = frame.size() == sim::kIsdnDataPcSize && frame[2] == DATA_PC;
      if (!data_pc) return;
      std::uint32_t number = 0;
      for (std::size_t i = 3; i < 7; ++i) number = number << 8 | frame[i];
      if (number != block) return;
      reached = true;
      const auto limit = Clock::now() + 20s;
      while (!g_bUserAbort.load() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
    };
    sim::IsdnDataFaults faults;
    faults.silent_from = block;
    StartExchange(std::move(script), version, std::move(faults));

    Outcome outcome;
    Clock::time_point yes;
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
                outcome.seconds = std::chrono::duration<double>(Clock::now() - yes).count();
                Answer(boxes)(box);
              })
        .When("messageBox",
              [&](QWidget& box) {
                outcome.result = g_nSessionResult.load();
                Answer(boxes)(box);
              })
        .When("progressDialog", [](QWidget& dialog) { Click(dialog, kQuit); });  // shown again after a failure
    RunFromProgress();
    outcome.boxes = Texts(boxes);
    return outcome;
  }

  // What a Quit in the data phase must have done: the session ended with the line lost, soon after
  // the user's Yes (not after its minutes of periods), the call cleared, the failure box and then
  // the result page's abort text, which took the flag.
  void ExpectQuitEndedTheSession(const Outcome& outcome, const char* failure, const char* abort_text) {
    EXPECT_EQ(outcome.result, isdn_session::kIsdnLineLostInData);
    EXPECT_FALSE(g_bDataSuccess.load());
    EXPECT_THAT(outcome.boxes, ::testing::ElementsAre(failure, abort_text));
    EXPECT_LT(outcome.seconds, 10.0);
    EXPECT_FALSE(line_->Exchange().Network().CallUp());
    EXPECT_FALSE(g_bUserAbort.load());
  }

  // The wizard from its progress step to the end of the result page that follows.
  void RunFromProgress() {
    g_nProgramStep = STEP_PROGRESS;
    wizard_->RunStepLoop();
  }

  std::unique_ptr<WizardPages> pages_;
  std::unique_ptr<CWizardApp> wizard_;
  std::shared_ptr<sim::IsdnDataRecord> record_ = std::make_shared<sim::IsdnDataRecord>();
  std::unique_ptr<sim::InstalledIsdnLine> line_;
};

}  // namespace frontend_test
