// dbferry's whole wizard as a user goes through it: the real pages, the real serial session and
// ZMODEM transfer over a pseudo-terminal, the simulated exchange on the far end with lrzsz playing
// its data side. The user uploads a database file, answers Yes to the again dialog, downloads the
// database into a new file, and answers No.
#include <sys/stat.h>

#include <QLineEdit>
#include <filesystem>
#include <memory>
#include <mutex>

#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"
#include "wizard_end_to_end_fixture.h"

namespace frontend_test {
namespace wizard_end_to_end_test {

using ::testing::ElementsAre;

constexpr char kConsolePassword[] = "kvmtrz";
constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};
constexpr std::uint32_t kZel300Block = 0x170000;  // the whole ZEL-300 database

class WizardEndToEndTest : public WizardEndToEndFixture {
 protected:
  void SetUp() override {
    WizardEndToEndFixture::SetUp();
    pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    settings_->WriteString("COMConfiguration", "COM1", pty_->SlavePath());
    settings_->Write(settings::kConsolePassword, kConsolePassword);
  }

  void TearDown() override {
    exchange_.reset();
    pty_.reset();
    WizardEndToEndFixture::TearDown();
  }

  void StartExchange() {
    sim::Script script;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = "QT30P-A1.00";
    script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, [this](std::uint32_t address, std::uint32_t size) {
      return ExchangeBlock(address, size);
    });
    exchange_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
    exchange_->Start();
  }

  // A ZEL-300 over the cable on COM1; the user types the administrator password.
  static Route Zel300OverTheCable() {
    Route route;
    route.system_radio = 1026;  // ZEL-300
    route.link_radio = 1045;    // serial
    route.fill = [](QWidget& dialog) {
      Control<QLineEdit>(dialog, 1003).setText("7H3k");
      Select(dialog, 1062, "COM1");
      Click(dialog, 1);
    };
    return route;
  }

  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
  std::shared_ptr<sim::LrzszRecord> lrzsz_ = std::make_shared<sim::LrzszRecord>();
};

TEST_F(WizardEndToEndTest, UploadThenAgainThenDownloadOverTheSerialCable) {
  StartExchange();
  bool reopen_allowed = false;
  Route route = Zel300OverTheCable();
  // The session has closed the port; the next one opens it again.
  route.between_sessions = [&] { reopen_allowed = pty_->AllowReopen(); };

  const Trip trip = UploadAgainDownload(route, "QT30P-A1.00", kZel300Block);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_THAT(trip.reports, ElementsAre("Success to up/download DB !", "Success to up/download DB !"));
  EXPECT_EQ(trip.remote_shown, "COM1, 19200 bps");
  EXPECT_EQ(trip.file_kept, QString::fromStdString(upload_file_.string()));
  EXPECT_TRUE(reopen_allowed);
  EXPECT_EQ(trip.shown.count("fileTransferDialog"), 2);
  EXPECT_EQ(trip.shown.count("progressDialog"), 2);  // one showing per session

  // The exchange took every byte of the file's database and sent every byte of its own.
  {
    std::lock_guard guard(lrzsz_->lock);
    ExpectBlocksCrossedWhole(lrzsz_->uploaded_blocks, kZel300Block);
    EXPECT_EQ(lrzsz_->downloads_sent, 1);
  }
  EXPECT_EQ(exchange_->Record().console_logins, 2);

  // What the wizard stored, in the settings file only its user may read.
  EXPECT_EQ(settings_->Get(settings::kConnectionType), settings::kConnectionSerial);
  EXPECT_EQ(settings_->Get(settings::kUpDownSelect), 1);
  EXPECT_EQ(settings_->Get(settings::kDbFileName), download_file_.string());
  struct stat info {};
  ASSERT_EQ(::stat(settings_->FilePath().toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// No page chooses the database range; a settings file whose range names no row of the table
// (edited by hand, or left by another version) must not make every session fail.
TEST_F(WizardEndToEndTest, ARangeOutsideTheTableInTheSettingsMovesTheWholeDatabase) {
  settings_->WriteString("UserInfoConfiguration", "DBRange", "99");
  StartExchange();
  Route route = Zel300OverTheCable();
  route.between_sessions = [this] { (void)pty_->AllowReopen(); };

  const Trip trip = UploadAgainDownload(route, "QT30P-A1.00", kZel300Block);

  EXPECT_TRUE(trip.done);
  EXPECT_THAT(trip.reports, ElementsAre("Success to up/download DB !", "Success to up/download DB !"));
  {
    std::lock_guard guard(lrzsz_->lock);
    ExpectBlocksCrossedWhole(lrzsz_->uploaded_blocks, kZel300Block);
  }
  EXPECT_EQ(settings_->Get(settings::kDbRange), 0);
}

}  // namespace wizard_end_to_end_test
}  // namespace frontend_test
