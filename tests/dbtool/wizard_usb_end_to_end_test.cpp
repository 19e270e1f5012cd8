// dbferry's whole wizard over USB as a user goes through it: the real pages, the real USB session
// with the vendor library loaded from the path in the settings (the simulated library the tests
// build), and FAST over the device (a TOVE BRIX always moves its database by FAST), against the
// simulated exchange behind the library. The user uploads a database file, answers Yes to the
// again dialog, downloads the database into a new file, and answers No. Without the library the
// same trip fails at the connect step, and says so.
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"
#include "wizard_end_to_end_fixture.h"

namespace frontend_test {
namespace wizard_usb_end_to_end_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kConsolePassword[] = "wqpzrn";
constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};
constexpr char kToveBrixVersion[] = "QT84P-A1.00";
constexpr std::uint32_t kToveBrixBlock = 0x80000;  // the whole TOVE BRIX database
constexpr int kToveBrixRadio = 1029;
constexpr int kUsbRadio = 1030;

class WizardUsbEndToEndTest : public WizardEndToEndFixture {
 protected:
  void SetUp() override {
    WizardEndToEndFixture::SetUp();
    settings_->Write(settings::kConsolePassword, kConsolePassword);
  }

  void TearDown() override {
    exchange_.reset();
    WizardEndToEndFixture::TearDown();
  }

  void StartExchange() {
    sim::Script script;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = kToveBrixVersion;
    script.data_phase = sim::UsbFastDataPhase(fast_, [this](std::uint32_t address, std::uint32_t size) {
      return ExchangeBlock(address, size);
    });
    exchange_ = std::make_unique<sim::UsbExchange>(sim::UsbSimSocketPath(), script);
    ASSERT_TRUE(exchange_->Listening());
  }

  // TOVE BRIX over USB; the user types the administrator password only (USB has no number,
  // address or port). The monitor is opened on the progress dialog, to see what the user sees.
  Route UsbRoute() {
    Route route;
    route.system_radio = kToveBrixRadio;
    route.link_radio = kUsbRadio;
    route.fill = [](QWidget& dialog) {
      Control<QLineEdit>(dialog, 1003).setText("7H3k");
      Click(dialog, 1);
    };
    route.before_start = [this](QWidget& progress) {
      CMonitorDlg& monitor = static_cast<CProgressInfoDlg&>(progress).Monitor();
      monitor.Open();
      monitor_ = &monitor;
    };
    route.between_sessions = [this] {
      QCoreApplication::processEvents();
      if (monitor_) monitor_after_first_ = TextOf(*monitor_, 1029);
    };
    return route;
  }

  std::unique_ptr<sim::UsbExchange> exchange_;
  std::shared_ptr<sim::UsbFastRecord> fast_ = std::make_shared<sim::UsbFastRecord>();
  QPointer<CMonitorDlg> monitor_;
  QString monitor_after_first_;
};

TEST_F(WizardUsbEndToEndTest, UploadThenAgainThenDownloadOverUsbWithFast) {
  settings_->Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
  StartExchange();

  const Trip trip = UploadAgainDownload(UsbRoute(), kToveBrixVersion, kToveBrixBlock);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_THAT(trip.reports, ElementsAre("Success to up/download DB !", "Success to up/download DB !"));
  EXPECT_EQ(trip.file_kept, QString::fromStdString(upload_file_.string()));
  EXPECT_EQ(trip.shown.count("fileTransferDialog"), 2);
  EXPECT_EQ(trip.shown.count("progressDialog"), 2);
  EXPECT_THAT(monitor_after_first_.toStdString(), HasSubstr("Connecting to USB port...Success"));

  // Both blocks went whole as FAST frames over the device the library opened, once per session,
  // and each session closed it.
  {
    std::lock_guard guard(fast_->lock);
    ExpectBlocksCrossedWhole(fast_->uploaded_blocks, kToveBrixBlock);
    EXPECT_EQ(fast_->downloads_sent, 1);
    EXPECT_TRUE(fast_->frame_faults.empty());
  }
  EXPECT_EQ(exchange_->DeviceOpens(), 2);
  EXPECT_TRUE(exchange_->WaitFor([this](const sim::Record&) { return exchange_->DeviceCloses() == 2; }, 5s));
  EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_DOWNLOAD, 0}));
  EXPECT_EQ(settings_->Get(settings::kConnectionType), 4);
}

TEST_F(WizardUsbEndToEndTest, WithoutTheLibraryEachSessionFailsAtConnectAndSaysSo) {
  settings_->Write(settings::kUsbLibrary, (dir_ / "libTOVE_BRIX.so").string());  // not there
  StartExchange();

  const Trip trip = UploadAgainDownload(UsbRoute(), kToveBrixVersion, kToveBrixBlock);

  EXPECT_TRUE(trip.done);
  EXPECT_THAT(trip.reports, ElementsAre("Fail to up/download DB !\nSee Monitor dialog or trace file",
                                        "Fail to up/download DB !\nSee Monitor dialog or trace file"));
  const std::string shown = monitor_after_first_.toStdString();
  EXPECT_THAT(shown, HasSubstr("Connecting to USB port...Fail"));
  EXPECT_THAT(shown, Not(HasSubstr("Accessing system")));
  EXPECT_EQ(exchange_->DeviceOpens(), 0);
  // The download's failure left no file behind.
  EXPECT_FALSE(std::filesystem::exists(download_file_));
}

// Out of the box the setting names the library by its bare name, for the system loader to find on
// its path. The loader reads LD_LIBRARY_PATH when the process starts, so this test has a CTest
// entry of its own that puts the simulated library's folder there; run without it, it is skipped.
TEST_F(WizardUsbEndToEndTest, DefaultLibraryNameIsFoundOnTheLoaderPath) {
  const std::string folder = std::filesystem::path(sim::UsbSimLibraryPath()).parent_path().string();
  const char* const loader_path = std::getenv("LD_LIBRARY_PATH");
  if (loader_path == nullptr || std::string_view(loader_path).find(folder) == std::string_view::npos) {
    GTEST_SKIP() << "needs " << folder << " on LD_LIBRARY_PATH (its own CTest entry sets it)";
  }
  ASSERT_EQ(settings_->GetString("USB", "Library", ""), "");
  StartExchange();

  const Trip trip = UploadAgainDownload(UsbRoute(), kToveBrixVersion, kToveBrixBlock);

  EXPECT_TRUE(trip.done);
  EXPECT_THAT(trip.reports, ElementsAre("Success to up/download DB !", "Success to up/download DB !"));
  EXPECT_EQ(exchange_->DeviceOpens(), 2);
}

}  // namespace wizard_usb_end_to_end_test
}  // namespace frontend_test
