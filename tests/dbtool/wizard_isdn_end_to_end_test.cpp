// dbferry's whole wizard over ISDN as a user goes through it: the real pages, the real ISDN session
// polling CAPI through the library the settings name (the simulated libcapi20.so.3 the tests
// build), and the simulated exchange answering the call, whose database moves in numbered DATA_PC
// frames (no file-transferring dialog on this link). The user uploads a database file, answers Yes
// to the again dialog, downloads the database into a new file, and answers No. Then a download
// that the exchange breaks off with the line, which keeps the user's old file, and the user's Quit
// while the exchange keeps the session waiting, which ends it at once with the abort text.
#include <QComboBox>
#include <QLineEdit>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <poll.h>

#include "common/eventually.h"
#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "platform/syscall.h"
#include "session_harness.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/isdn_exchange.h"
#include "wizard_end_to_end_fixture.h"

namespace frontend_test {
namespace wizard_isdn_end_to_end_test {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};
constexpr char kVersion[] = "QT66P-A1.00";
constexpr std::uint32_t kZel20Block = 0x80000;  // the whole ZEL-20 database: 512 DATA_PC frames
constexpr int kZel20Radio = 1028, kIsdnRadio = 1026;
constexpr char kNumber[] = "0123456789";  // the number the simulated network answers
constexpr char kSuccess[] = "Success to up/download DB !";
constexpr char kFailure[] = "Fail to up/download DB !\nSee Monitor dialog or trace file";

class WizardIsdnEndToEndTest : public WizardEndToEndFixture {
 protected:
  void SetUp() override {
    WizardEndToEndFixture::SetUp();
    settings_->Write(settings::kCapiLibrary, sim::CapiSimLibraryFolder() + "/libcapi20.so.3");
  }

  void TearDown() override {
    exchange_.reset();
    WizardEndToEndFixture::TearDown();
  }

  void StartExchange(sim::IsdnDataFaults faults = {}) {
    sim::IsdnLineScript script;
    script.exchange.admin_password = kAdminPassword;
    script.exchange.version_text = kVersion;
    script.exchange.data_phase = sim::IsdnDataPhase(
        record_, [this](std::uint32_t address, std::uint32_t size) { return ExchangeBlock(address, size); },
        std::move(faults));
    exchange_ = std::make_unique<sim::IsdnExchange>(std::move(script));
  }

  // The exchange takes the call and negotiates, then sends nothing in the data phase until the
  // call ends: the session waits for block 0, which has no time limit.
  void StartSilentExchange() {
    sim::IsdnLineScript script;
    script.exchange.admin_password = kAdminPassword;
    script.exchange.version_text = kVersion;
    script.exchange.data_phase = [this](const sim::DataPhase& phase) {
      silent_phase_started_ = true;
      pollfd stop{phase.stop_fd, POLLIN, 0};
      static_cast<void>(platform::RetryAfterSignal([&] { return ::poll(&stop, 1, 60'000); }));
    };
    exchange_ = std::make_unique<sim::IsdnExchange>(std::move(script));
  }

  // ZEL-20 over ISDN; the user types the number and the administrator password.
  static Route IsdnRoute() {
    Route route;
    route.system_radio = kZel20Radio;
    route.link_radio = kIsdnRadio;
    route.fill = [](QWidget& dialog) {
      Control<QComboBox>(dialog, 1073).setEditText(kNumber);
      Control<QLineEdit>(dialog, 1003).setText("7H3k");
      Click(dialog, 1);
    };
    return route;
  }

  std::shared_ptr<sim::IsdnDataRecord> record_ = std::make_shared<sim::IsdnDataRecord>();
  std::atomic<bool> silent_phase_started_{false};
  std::unique_ptr<sim::IsdnExchange> exchange_;
};

TEST_F(WizardIsdnEndToEndTest, UploadThenAgainThenDownloadOverAnIsdnCall) {
  StartExchange();

  const Trip trip = UploadAgainDownload(IsdnRoute(), kVersion, kZel20Block);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_THAT(trip.reports, ElementsAre(kSuccess, kSuccess));
  EXPECT_EQ(trip.remote_shown, kNumber);
  EXPECT_EQ(trip.file_kept, QString::fromStdString(upload_file_.string()));
  EXPECT_EQ(trip.shown.count("progressDialog"), 2);
  EXPECT_EQ(trip.shown.count("fileTransferDialog"), 0);

  // The block went whole in DATA_PC frames each way, one call per session, each call cleared.
  {
    std::lock_guard guard(record_->lock);
    ExpectBlocksCrossedWhole(record_->uploaded_blocks, kZel20Block);
    EXPECT_EQ(record_->downloads_sent, 1);
    EXPECT_EQ(record_->frames_received, 512);
  }
  EXPECT_EQ(exchange_->Calls(), 2);
  // The exchange reads the last SERVICE_END_INF on its own thread, which may be after the session
  // has ended.
  EXPECT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_DOWNLOAD, 0}));
  EXPECT_TRUE(testing_support::Eventually([&] { return !exchange_->Network().CallUp(); }));
  EXPECT_EQ(settings_->Get(settings::kConnectionType), settings::kConnectionIsdn);
  // The protocol file and packet log of both sessions are in the start folder's "Trace".
  int trace_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "Trace")) {
    if (entry.path().filename().string().rfind("Remote", 0) == 0) ++trace_files;
  }
  EXPECT_GE(trace_files, 2);
}

TEST_F(WizardIsdnEndToEndTest, ADownloadTheExchangeBreaksOffLeavesTheOldFileAsItWas) {
  harness::WriteDatabaseFile(download_file_, kVersion, kZel20Block);
  const std::vector<std::uint8_t> old_file = harness::ReadFile(download_file_);
  sim::IsdnDataFaults faults;
  faults.lose_line_at = 200;  // of 512
  StartExchange(faults);

  const Trip trip = DownloadOnce(IsdnRoute(), 2);

  EXPECT_TRUE(trip.done);
  EXPECT_THAT(trip.reports, ElementsAre(kFailure,
                                        "ERROR : Abnormal disconnection during data transmission !\n"
                                        "              Please try again in a few seconds"));
  EXPECT_TRUE(harness::ReadFile(download_file_) == old_file) << "the old file is byte for byte as it was";
  EXPECT_EQ(exchange_->Calls(), 1);
  EXPECT_FALSE(exchange_->Network().CallUp());
}

TEST_F(WizardIsdnEndToEndTest, QuitWhileTheExchangeKeepsTheSessionWaitingEndsItAtOnceWithTheAbortText) {
  harness::WriteDatabaseFile(download_file_, kVersion, kZel20Block);
  const std::vector<std::uint8_t> old_file = harness::ReadFile(download_file_);
  StartSilentExchange();
  Clock::time_point quit_confirmed;
  bool waited_for_block_0 = false;
  Route route = IsdnRoute();
  route.after_start = [&](ModalDriver& driver) {
    driver
        .When("progressDialog",
              [&](QWidget& dialog) {
                // Quit only once the session sits in the data phase, where only the line's end or
                // the user ends it.
                waited_for_block_0 = WaitUntil([this] { return silent_phase_started_.load(); }, 20s);
                Click(dialog, 1020);
              })
        .When("stillInProgressDialog", [&](QWidget& question) {
          quit_confirmed = Clock::now();
          Click(question, 1);
        });
  };

  const Trip trip = DownloadOnce(route, 2, true);
  const Clock::duration quit_took = Clock::now() - quit_confirmed;  // to the wizard's end

  EXPECT_TRUE(trip.done);
  EXPECT_TRUE(waited_for_block_0);
  EXPECT_THAT(trip.reports, ElementsAre(kFailure, "ERROR : User has aborted database up/download !"));
  EXPECT_LT(quit_took, 10s) << "the session ended promptly after Quit (the wait for block 0 has no limit)";
  EXPECT_TRUE(harness::ReadFile(download_file_) == old_file);
  EXPECT_FALSE(exchange_->Network().CallUp()) << "Quit cleared the call";
  EXPECT_FALSE(g_bUserAbort.load()) << "the result page has taken the abort";
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

}  // namespace wizard_isdn_end_to_end_test
}  // namespace frontend_test
