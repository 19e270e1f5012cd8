// dbferry's whole wizard as a user goes through it: the real pages, the real serial session and
// ZMODEM transfer over a pseudo-terminal, the simulated exchange on the far end with lrzsz playing
// its data side. The user uploads a database file, answers Yes to the again dialog, downloads the
// database into a new file, and answers No.
#include <sys/stat.h>

#include <QLineEdit>
#include <filesystem>
#include <memory>
#include <mutex>

#include "dbtool/dbferry_pages.h"
#include "dbtool/qt_profile_store.h"
#include "dbtool/wizard_app.h"
#include "dbtool/wizard_state.h"
#include "front_end_fixture.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"

namespace dbtool_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr char kConsolePassword[] = "kvmtrz";
constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};
constexpr std::uint32_t kZel300Block = 0x170000;  // the whole ZEL-300 database
constexpr std::size_t kHeaderSize = 176;
constexpr auto kSessionLimit = 60s;

class WizardEndToEndTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    settings_ = std::make_unique<QtProfileStore>(QString::fromStdString((dir_ / "DBShuttleZEL.ini").string()));
    platform::InstallProfile(settings_.get());
    platform::SetProtocolSpeedUp(20);
    pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    settings_->WriteString("COMConfiguration", "COM1", pty_->SlavePath());
    settings_->Write(settings::kConsolePassword, kConsolePassword);
    start_folder_ = fs::current_path();
    fs::current_path(dir_);  // the program's start folder takes its trace file
  }

  void TearDown() override {
    fs::current_path(start_folder_);
    exchange_.reset();
    pty_.reset();
    platform::InstallProfile(nullptr);
    settings_.reset();
    FrontEndTest::TearDown();
  }

  void StartExchange() {
    sim::Script script;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = "QT30P-A1.00";
    script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, [this](std::uint32_t address, std::uint32_t size) {
      sim::Bytes block(size);
      for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>((address + i) * 13 ^ (i >> 8));
      std::lock_guard guard(sent_lock_);
      sent_ = block;
      return block;
    });
    exchange_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
    exchange_->Start();
  }

  // The user information page as the user fills it in for a session over COM1.
  static void FillUserInfo(QWidget& dialog, const fs::path& file) {
    Control<QLineEdit>(dialog, 1002).setText(QString::fromStdString(file.string()));
    Control<QLineEdit>(dialog, 1003).setText("7H3k");
    Select(dialog, 1062, "COM1");
    Click(dialog, 1);
  }

  std::unique_ptr<QtProfileStore> settings_;
  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
  std::shared_ptr<sim::LrzszRecord> lrzsz_ = std::make_shared<sim::LrzszRecord>();
  std::mutex sent_lock_;
  sim::Bytes sent_;
  fs::path start_folder_;
};

TEST_F(WizardEndToEndTest, UploadThenAgainThenDownloadOverTheSerialCable) {
  const fs::path upload = dir_ / "site.usr";
  const fs::path download = dir_ / "fetched.usr";
  harness::WriteDatabaseFile(upload, "QT30P-A1.00", kZel300Block);
  StartExchange();
  DbferryPages pages;
  CWizardApp wizard(pages);
  SeenBoxes reports;
  QString remote_shown, file_kept;
  bool reopen_allowed = false;
  ModalDriver driver;
  driver
      .When("systemSelectDialog",
            [](QWidget& dialog) {
              Choose(dialog, 1026);  // ZEL-300
              Click(dialog, 1);
            })
      .When("connectionTypeDialog",
            [](QWidget& dialog) {
              Choose(dialog, 1045);  // serial
              Choose(dialog, 1062);  // upload
              Click(dialog, 1);
            })
      .When("userInfoDialog", [&](QWidget& dialog) { FillUserInfo(dialog, upload); })
      .When("progressDialog",
            [&](QWidget& dialog) {
              remote_shown = TextOf(dialog, 1001);
              Click(dialog, 1012);
            })
      .When("messageBox", kSessionLimit, Answer(reports))
      .When("againDialog",
            [&](QWidget& dialog) {
              // The session has closed the port; the next one opens it again.
              reopen_allowed = pty_->AllowReopen();
              Click(dialog, 1);
            })
      .When("systemSelectDialog", [](QWidget& dialog) { Click(dialog, 1); })
      .When("connectionTypeDialog",
            [](QWidget& dialog) {
              Choose(dialog, 1063);  // download
              Click(dialog, 1);
            })
      .When("userInfoDialog",
            [&](QWidget& dialog) {
              file_kept = TextOf(dialog, 1002);
              FillUserInfo(dialog, download);
            })
      .When("progressDialog", [](QWidget& dialog) { Click(dialog, 1012); })
      .When("messageBox", kSessionLimit, Answer(reports))
      .When("againDialog", [](QWidget& dialog) { Click(dialog, 2); });

  wizard.InitInstance();
  wizard.RunStepLoop();

  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_THAT(Texts(reports), ElementsAre("Success to up/download DB !", "Success to up/download DB !"));
  EXPECT_EQ(remote_shown, "COM1, 19200 bps");
  EXPECT_EQ(file_kept, QString::fromStdString(upload.string()));
  EXPECT_TRUE(reopen_allowed);
  EXPECT_EQ(driver.Shown().count("fileTransferDialog"), 2);
  EXPECT_EQ(driver.Shown().count("progressDialog"), 2);  // one showing per session

  // The exchange took every byte of the file's database and sent every byte of its own.
  const std::vector<std::uint8_t> uploaded_file = harness::ReadFile(upload);
  const std::vector<std::uint8_t> downloaded_file = harness::ReadFile(download);
  std::lock_guard guard(lrzsz_->lock);
  ASSERT_EQ(lrzsz_->uploaded_blocks.size(), 1u);
  EXPECT_TRUE(lrzsz_->uploaded_blocks[0] == std::vector<std::uint8_t>(uploaded_file.begin() + kHeaderSize, uploaded_file.end()));
  EXPECT_EQ(lrzsz_->downloads_sent, 1);
  ASSERT_EQ(downloaded_file.size(), kHeaderSize + kZel300Block);
  std::lock_guard sent_guard(sent_lock_);
  EXPECT_TRUE(sent_ == std::vector<std::uint8_t>(downloaded_file.begin() + kHeaderSize, downloaded_file.end()));
  EXPECT_EQ(exchange_->Record().console_logins, 2);

  // What the wizard stored, in the settings file only its user may read.
  EXPECT_EQ(settings_->Get(settings::kConnectionType), settings::kConnectionSerial);
  EXPECT_EQ(settings_->Get(settings::kUpDownSelect), 1);
  EXPECT_EQ(settings_->Get(settings::kDbFileName), download.string());
  struct stat info {};
  ASSERT_EQ(::stat(settings_->FilePath().toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace dbtool_test
