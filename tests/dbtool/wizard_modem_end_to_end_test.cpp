// dbferry's whole wizard over a dial-up modem as a user goes through it: the real pages, the modem
// dialog on the telephony service over AT commands, the real serial session over the dialled call
// and ZMODEM with lrzsz at the exchange's end, behind the simulated modem. The user uploads a
// database file, answers Yes to the again dialog, downloads the database into a new file, and
// answers No; a number typed with separators dials its digits. Then what goes wrong before a
// session: the number busy, no modem in the settings, the modem dialog cancelled, a number that
// carries a command; and a download whose call loses its carrier in the data phase, which leaves
// the user's old file as it was.
#include <QComboBox>
#include <QLineEdit>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "common/eventually.h"
#include "dbtool/dbferry_pages.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/wizard_app.h"
#include "frontend/wizard_state.h"
#include "links/modem_comm.h"
#include "platform/profile_keys.h"
#include "platform/telephony/modem_lines.h"
#include "session_harness.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/sim_modem.h"
#include "wizard_end_to_end_fixture.h"

namespace frontend_test {
namespace wizard_modem_end_to_end_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kConsolePassword[] = "kvmtrz";
constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};
constexpr char kVersion[] = "QT66P-A1.00";
constexpr std::uint32_t kZel20Block = 0x80000;  // the whole ZEL-20 database
constexpr int kZel20Radio = 1028, kModemRadio = 1029;
constexpr char kNumber[] = "0312345678";
constexpr char kFailure[] = "Fail to up/download DB !\nSee Monitor dialog or trace file";

class WizardModemEndToEndTest : public WizardEndToEndFixture {
 protected:
  void SetUp() override {
    WizardEndToEndFixture::SetUp();
    settings_->Write(settings::kConsolePassword, kConsolePassword);
  }

  void TearDown() override {
    if (cutter_.joinable()) cutter_.join();
    modem_.reset();
    g_hModemComm = -1;
    WizardEndToEndFixture::TearDown();
  }

  // The simulated modem, named as the first modem of the settings. The exchange behind it moves
  // its database with lrzsz.
  void StartModem(sim::DialOutcome outcome, int line_bits_per_second = 0) {
    sim::ModemScript script;
    script.numbers[kNumber] = outcome;
    script.line_bits_per_second = line_bits_per_second;
    script.exchange.console_password = kConsolePassword;
    script.exchange.admin_password = kAdminPassword;
    script.exchange.version_text = kVersion;
    script.exchange.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_,
                                                     [this](std::uint32_t address, std::uint32_t size) {
                                                       DataPhaseStarted();
                                                       return ExchangeBlock(address, size);
                                                     });
    modem_ = std::make_unique<sim::SimulatedModem>(script);
    settings_->WriteString(settings::kModemsSection, settings::ModemLineKey(0, "Device"), modem_->SlavePath());
  }

  // ZEL-20 over the modem; the user types the administrator password and the number.
  Route ModemRoute(const QString& number = kNumber) {
    Route route;
    route.system_radio = kZel20Radio;
    route.link_radio = kModemRadio;
    route.fill = [number](QWidget& dialog) {
      Control<QComboBox>(dialog, 1073).setEditText(number);
      Control<QLineEdit>(dialog, 1003).setText("7H3k");
      Click(dialog, 1);
    };
    route.after_start = [](ModalDriver& driver) {
      driver.When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, 1); });
    };
    route.before_start = [this](QWidget& progress) { progress_ = &static_cast<CProgressInfoDlg&>(progress); };
    // The session has closed the modem's tty; the next dial opens it again.
    route.between_sessions = [this] {
      reopen_allowed_ = modem_->AllowReopen();
      first_exchange_ = modem_->Exchange();
    };
    return route;
  }

  // What the user saw when Start did not lead to a session.
  struct Refusal {
    QStringList boxes;
    bool start_enabled = false;  // after the (last) refusal
    std::string monitor;
    bool done = false;
  };

  // System, link, user information with the number, then Start presses times (each answered in
  // the modem dialog by dialog_button), then Quit.
  Refusal StartWithoutSession(const QString& number, int dialog_button, int presses, const QStringList& box_names = {}) {
    harness::WriteDatabaseFile(upload_file_, kVersion, kZel20Block);
    const Route route = ModemRoute(number);
    DbferryPages pages;
    CWizardApp wizard(pages);
    Refusal refusal;
    SeenBoxes boxes;
    ModalDriver driver;
    ToProgress(driver, route, 1062, upload_file_);  // upload
    for (int press = 0; press < presses; ++press) {
      driver.When("progressDialog", [](QWidget& dialog) { Click(dialog, 1012); })
          .When("modemConfigDialog", [dialog_button](QWidget& dialog) { Click(dialog, dialog_button); });
      for (const QString& name : box_names) driver.When(name, Answer(boxes));
    }
    driver.When("progressDialog", [&](QWidget& dialog) {
      refusal.start_enabled = ControlOf(dialog, 1012).isEnabled();
      refusal.monitor = static_cast<CProgressInfoDlg&>(dialog).Monitor().Contents().toStdString();
      Click(dialog, 1020);
    });

    wizard.InitInstance();
    wizard.RunStepLoop();

    refusal.done = driver.Done();
    refusal.boxes = Texts(boxes);
    return refusal;
  }

  // Called by the exchange's data phase as it starts sending or taking the block.
  void DataPhaseStarted() {
    {
      const std::lock_guard guard(phase_lock_);
      data_phase_started_ = true;
    }
    phase_changed_.notify_all();
  }

  // Once the data phase runs and this many more bytes have crossed the line towards the PC (some
  // of the block, however long a busy machine took to start sending it), the carrier drops.
  void LoseCarrierInTheDataPhase(std::uint64_t after_bytes) {
    cutter_ = std::thread([this, after_bytes] {
      std::unique_lock guard(phase_lock_);
      if (!phase_changed_.wait_for(guard, 30s, [this] { return data_phase_started_; })) return;
      guard.unlock();
      sim::LineEmulator& line = *modem_->Line();
      const std::uint64_t cut_at = line.Carried(sim::LineEnd::kB) + after_bytes;
      if (!testing_support::Eventually([&] { return line.Carried(sim::LineEnd::kB) >= cut_at; }, 60s)) return;
      modem_->LoseCarrier();
    });
  }

  std::unique_ptr<sim::SimulatedModem> modem_;
  std::shared_ptr<sim::LrzszRecord> lrzsz_ = std::make_shared<sim::LrzszRecord>();
  std::shared_ptr<sim::SimulatedExchange> first_exchange_;
  CProgressInfoDlg* progress_ = nullptr;
  bool reopen_allowed_ = false;

  std::mutex phase_lock_;
  std::condition_variable phase_changed_;
  bool data_phase_started_ = false;
  std::thread cutter_;
};

TEST_F(WizardModemEndToEndTest, UploadThenAgainThenDownloadOverADialledCall) {
  StartModem({sim::DialResult::kConnect, 2s, 33600});

  const Trip trip = UploadAgainDownload(ModemRoute(), kVersion, kZel20Block);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_THAT(trip.reports, ElementsAre("Success to up/download DB !", "Success to up/download DB !"));
  EXPECT_EQ(trip.remote_shown, kNumber);
  EXPECT_EQ(trip.shown.count("modemConfigDialog"), 2);
  EXPECT_EQ(trip.shown.count("fileTransferDialog"), 2);
  EXPECT_TRUE(reopen_allowed_);
  {
    std::lock_guard guard(lrzsz_->lock);
    ExpectBlocksCrossedWhole(lrzsz_->uploaded_blocks, kZel20Block);
    EXPECT_EQ(lrzsz_->downloads_sent, 1);
  }
  // Two calls, each hung up by the program once its session ended; the modem dialog's choice kept.
  const sim::ModemRecord record = modem_->Record();
  EXPECT_THAT(record.dialled, ElementsAre(kNumber, kNumber));
  EXPECT_EQ(record.calls, 2);
  EXPECT_TRUE(modem_->WaitFor([](const sim::ModemRecord& r) { return r.hang_ups == 2; }, 5s)) << modem_->Record().hang_ups;
  ASSERT_NE(first_exchange_, nullptr);
  EXPECT_EQ(first_exchange_->Record().console_logins, 1);
  EXPECT_EQ(settings_->Get(settings::kModem), 0);
  EXPECT_EQ(g_hModemComm.load(), -1);
}

// The number as people write it, with a dash, brackets, a dot and spaces: the modem dials its digits
// and the download runs over the call.
TEST_F(WizardModemEndToEndTest, ANumberTypedWithSeparatorsDialsItsDigits) {
  StartModem({sim::DialResult::kConnect, 1s, 33600});

  const Trip trip = DownloadOnce(ModemRoute("(03) 1234-56.78"), 1);

  EXPECT_TRUE(trip.done);
  EXPECT_THAT(trip.reports, ElementsAre("Success to up/download DB !"));
  EXPECT_THAT(modem_->Record().dialled, ElementsAre(kNumber));
  EXPECT_EQ(modem_->Record().calls, 1);
  for (const std::string& command : modem_->Record().commands) {
    if (command.starts_with("ATD")) {
      EXPECT_EQ(command, std::string("ATDT") + kNumber);
    }
  }
  std::lock_guard guard(lrzsz_->lock);
  EXPECT_EQ(lrzsz_->downloads_sent, 1);
}

TEST_F(WizardModemEndToEndTest, ABusyNumberFailsTheDialAndStartDialsAgain) {
  StartModem({sim::DialResult::kBusy, 1s, 0});

  const Refusal refusal = StartWithoutSession(kNumber, 1, 2);

  EXPECT_TRUE(refusal.done);
  EXPECT_THAT(refusal.boxes, IsEmpty());
  EXPECT_TRUE(refusal.start_enabled);
  EXPECT_THAT(refusal.monitor, HasSubstr("The line is busy"));
  EXPECT_THAT(refusal.monitor, HasSubstr("Connecting via MODEM...FAIL"));
  EXPECT_THAT(modem_->Record().dialled, ElementsAre(kNumber, kNumber));
  EXPECT_EQ(modem_->Record().calls, 0);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

TEST_F(WizardModemEndToEndTest, WithoutAModemInTheSettingsStartWarnsAndDialsNothing) {
  StartModem({});
  settings_->WriteString(settings::kModemsSection, settings::ModemLineKey(0, "Device"), "");

  const Refusal refusal = StartWithoutSession(kNumber, 1, 1, {"modemWarning"});

  EXPECT_TRUE(refusal.done);
  EXPECT_THAT(refusal.boxes, ElementsAre("Modem is not configured.\n\nPlease configure your modem before you try to "
                                         "make a modem connection."));
  EXPECT_TRUE(refusal.start_enabled);
  EXPECT_THAT(refusal.monitor, Not(HasSubstr("Connecting via MODEM")));
  EXPECT_THAT(modem_->Record().commands, IsEmpty());
}

TEST_F(WizardModemEndToEndTest, TheModemDialogCancelledStartsNothingAndSaysNothing) {
  StartModem({});

  const Refusal refusal = StartWithoutSession(kNumber, 2, 1);

  EXPECT_TRUE(refusal.done);
  EXPECT_THAT(refusal.boxes, IsEmpty());
  EXPECT_TRUE(refusal.start_enabled);
  EXPECT_THAT(refusal.monitor, Not(HasSubstr("Connecting via MODEM")));
  EXPECT_THAT(modem_->Record().commands, IsEmpty());
  EXPECT_EQ(settings_->GetString("ModemConf", "Modem", "none"), "none") << "nothing chosen, nothing stored";
}

TEST_F(WizardModemEndToEndTest, ANumberCarryingACommandIsRefusedBeforeAByteReachesTheModem) {
  StartModem({});

  const Refusal refusal = StartWithoutSession("0312345678;H0&F", 1, 1);

  EXPECT_TRUE(refusal.done);
  EXPECT_THAT(refusal.boxes, IsEmpty());
  EXPECT_THAT(refusal.monitor, HasSubstr("The number holds characters a modem cannot dial"));
  EXPECT_THAT(refusal.monitor, HasSubstr("Connecting via MODEM...FAIL"));
  const sim::ModemRecord record = modem_->Record();
  EXPECT_THAT(record.dialled, IsEmpty());
  for (const std::string& command : record.commands) EXPECT_THAT(command, Not(HasSubstr("0312345678"))) << command;
}

// What a technician may type into the number field besides a number: a command separator, the
// escape to command mode, a second command line, a hang-up, a whole dial command. None of it may
// reach the modem as a command, nor be dialled.
TEST_F(WizardModemEndToEndTest, NumbersCarryingCommandsOrSeparatorsAreRefusedAndNothingIsDialled) {
  StartModem({sim::DialResult::kConnect, 1s, 33600});
  for (const char* number : {"0312345678;", "+++", "0312345678\rATH", "ATH", "ATDT0312345678", " AT&F0312345678"}) {
    SCOPED_TRACE(number);
    const Refusal refusal = StartWithoutSession(number, 1, 1);
    EXPECT_TRUE(refusal.done);
    EXPECT_THAT(refusal.boxes, IsEmpty());
    EXPECT_TRUE(refusal.start_enabled);
    EXPECT_THAT(refusal.monitor, HasSubstr("The number holds characters a modem cannot dial"));
    EXPECT_THAT(refusal.monitor, HasSubstr("Connecting via MODEM...FAIL"));
  }
  const sim::ModemRecord record = modem_->Record();
  EXPECT_THAT(record.dialled, IsEmpty());
  EXPECT_EQ(record.calls, 0);
}

TEST_F(WizardModemEndToEndTest, ACarrierLostInTheDownloadLeavesTheOldFileAsItWas) {
  StartModem({sim::DialResult::kConnect, 1s, 33600}, 38400);
  // The file from an earlier download, which the failed one must not touch.
  harness::WriteDatabaseFile(download_file_, kVersion, kZel20Block);
  const std::vector<std::uint8_t> old_file = harness::ReadFile(download_file_);
  LoseCarrierInTheDataPhase(4096);
  const Route route = ModemRoute();
  DbferryPages pages;
  CWizardApp wizard(pages);
  SeenBoxes reports;
  QString monitor;
  ModalDriver driver;
  ToProgress(driver, route, 1063, download_file_);  // download
  driver.When("progressDialog",
            [&](QWidget& dialog) {
              progress_ = &static_cast<CProgressInfoDlg&>(dialog);
              Click(dialog, 1012);
            })
      .When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, 1); })
      .When("messageBox", kWizardSessionLimit,
            [&](QWidget& box) {
              monitor = progress_->Monitor().Contents();
              Answer(reports)(box);
            })
      .When("againDialog", [](QWidget& dialog) { Click(dialog, 2); });

  wizard.InitInstance();
  wizard.RunStepLoop();

  EXPECT_TRUE(driver.Done());
  // The failure box names the cause under the program's text, as the monitor does.
  EXPECT_THAT(Texts(reports), ElementsAre(QString(kFailure) + "\n\nData transfer failed : the link to the system was lost"));
  EXPECT_THAT(monitor.toStdString(), HasSubstr("Connecting via MODEM...SUCCESS"));
  EXPECT_THAT(monitor.toStdString(), HasSubstr(" : Data transfer failed : the link to the system was lost\nSending data...Fail"));
  EXPECT_TRUE(modem_->Record().carrier_lost);
  EXPECT_TRUE(harness::ReadFile(download_file_) == old_file) << "the old file is byte for byte as it was";
  EXPECT_EQ(g_hModemComm.load(), -1);
  EXPECT_THAT(monitor.toStdString(), HasSubstr("The call is disonnected"));
  // The call dropped with the database on its way: what came is kept aside, marked incomplete.
  EXPECT_LT(fs::file_size(download_file_.string() + ".partial"), kDatabaseHeaderSize + kZel20Block);
}

}  // namespace wizard_modem_end_to_end_test
}  // namespace frontend_test
