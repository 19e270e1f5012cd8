// dbferry's whole wizard over TCP as a user goes through it: the real pages, the real TCP session
// with its socket thread, and FAST on the data connection (a ZEL-20 always moves its database by
// FAST), against the simulated exchange on a loopback address of its own. The user types the
// address, uploads a database file, answers Yes to the again dialog, downloads the database into a
// new file, and answers No.
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <memory>
#include <mutex>

#include "frontend/wizard_state.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/fast_data_phase.h"
#include "sim/tcp_exchange.h"
#include "wizard_end_to_end_fixture.h"

namespace frontend_test {
namespace wizard_tcp_end_to_end_test {

using ::testing::ElementsAre;

constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};
constexpr std::uint32_t kZel20Block = 0x80000;  // the whole ZEL-20 database

class WizardTcpEndToEndTest : public WizardEndToEndFixture {
 protected:
  void StartExchange() {
    sim::Script script;
    script.admin_password = kAdminPassword;
    script.version_text = "QT66P-A1.00";
    script.data_phase = sim::FastDataPhase(fast_, [this](std::uint32_t address, std::uint32_t size) {
      return ExchangeBlock(address, size);
    });
    exchange_ = std::make_unique<sim::TcpExchange>(sim::UniqueLoopbackAddress(), script);
    ASSERT_TRUE(exchange_->Listening());
  }

  void TearDown() override {
    exchange_.reset();
    WizardEndToEndFixture::TearDown();
  }

  std::unique_ptr<sim::TcpExchange> exchange_;
  std::shared_ptr<sim::FastRecord> fast_ = std::make_shared<sim::FastRecord>();
};

TEST_F(WizardTcpEndToEndTest, UploadThenAgainThenDownloadOverTcpWithFast) {
  StartExchange();
  const QString address = QString::fromStdString(exchange_->Address());
  Route route;
  route.system_radio = 1028;  // ZEL-20
  route.link_radio = 1027;    // TCP
  route.fill = [&address](QWidget& dialog) {
    Control<QComboBox>(dialog, 1073).setEditText(address);
    Control<QLineEdit>(dialog, 1003).setText("7H3k");
    Click(dialog, 1);
  };

  const Trip trip = UploadAgainDownload(route, "QT66P-A1.00", kZel20Block);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_THAT(trip.reports, ElementsAre("Success to up/download DB !", "Success to up/download DB !"));
  EXPECT_EQ(trip.remote_shown, address);
  EXPECT_EQ(trip.file_kept, QString::fromStdString(upload_file_.string()));
  EXPECT_EQ(trip.shown.count("fileTransferDialog"), 2);
  EXPECT_EQ(trip.shown.count("progressDialog"), 2);

  // Both blocks went over a data connection of their own, beside a session connection each.
  {
    std::lock_guard guard(fast_->lock);
    ExpectBlocksCrossedWhole(fast_->uploaded_blocks, kZel20Block);
    EXPECT_EQ(fast_->downloads_sent, 1);
    EXPECT_EQ(fast_->connections, 2);
  }
  EXPECT_EQ(exchange_->Connections(), 2);
  EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_DOWNLOAD, 0}));

  // The address is the newest of the recent ones, apart from the dial numbers.
  EXPECT_EQ(settings_->Get(settings::kConnectionType), settings::kConnectionTcp);
  EXPECT_EQ(settings_->GetString("IP_Section", "IP1", ""), address.toStdString());
  EXPECT_EQ(settings_->GetString("NO_Section", "NO1", ""), "");
}

}  // namespace wizard_tcp_end_to_end_test
}  // namespace frontend_test
