// A database session over a dialled call, every piece real but the exchange's: CModem dials through
// the AT-command telephony service a simulated modem named in the modem settings, the serial
// session and its ZMODEM data phase run over the call's tty (lrzsz at the exchange's end), and the
// hang-up goes to the modem as a program without DTR sends it.
#include <chrono>
#include <memory>
#include <string>

#include "links/modem/modem.h"
#include "links/modem_comm.h"
#include "platform/telephony/modem_lines.h"
#include "platform/telephony/telephony.h"
#include "serial_session_fixture.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/sim_modem.h"

namespace {

using namespace harness;
namespace tel = platform::telephony;

constexpr char kNumber[] = "0311234567";

class DialledSessionTest : public SerialSessionTest {
 protected:
  void SetUp() override {
    SerialSessionTest::SetUp();
    host_.UseRealTransfers(true);
    profile_.Write(settings::kConnectionType, settings::kConnectionModem);
    tel::InstallTelephony(nullptr);  // the AT-command service over the modems of the settings
    lrzsz_ = std::make_shared<sim::LrzszRecord>();
  }
  void TearDown() override {
    g_hModemComm = -1;
    modem_.reset();
    SerialSessionTest::TearDown();
  }

  // The modem the settings name as the chosen one; its calls to kNumber reach the exchange after
  // three seconds of dialling.
  void StartModem() {
    sim::ModemScript script;
    script.numbers.emplace(kNumber, sim::DialOutcome{.delay = platform::Millis(3000)});
    script.exchange = ExchangeScript("QT30P-A1.00");
    script.exchange.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_,
                                                     [](std::uint32_t, std::uint32_t size) { return sim::Bytes(size); });
    modem_ = std::make_unique<sim::SimulatedModem>(std::move(script));
    ASSERT_EQ(tel::WriteModemLine(profile_, 0, {"Bench modem", modem_->SlavePath(), "ATZ"}), tel::Status::kOk);
    profile_.Write(settings::kModem, 0);
  }

  std::unique_ptr<sim::SimulatedModem> modem_;
  std::shared_ptr<sim::LrzszRecord> lrzsz_;
};

TEST_F(DialledSessionTest, UploadOverTheCallMovesTheWholeBlockAndHangsUp) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  ASSERT_NO_FATAL_FAILURE(StartModem());

  links::CModem call;
  ASSERT_TRUE(call.Connect(kNumber));
  ASSERT_GE(call.CommHandle(), 0);
  EXPECT_TRUE(g_bModemConnected.load());
  g_hModemComm = call.CommHandle();

  RunSession();

  g_hModemComm = -1;
  EXPECT_TRUE(call.Disconnect());
  EXPECT_TRUE(g_bDataSuccess.load());
  EXPECT_THAT(status_.Transcript(), ::testing::Contains("The call is connected"));
  EXPECT_THAT(status_.Transcript(), ::testing::Contains("Sending data...Success"));
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  {
    std::lock_guard guard(lrzsz_->lock);
    ASSERT_EQ(lrzsz_->uploaded_blocks.size(), 1u);
    EXPECT_TRUE(lrzsz_->uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()));
  }
  const std::shared_ptr<sim::SimulatedExchange> exchange = modem_->Exchange();
  ASSERT_NE(exchange, nullptr);
  EXPECT_EQ(exchange->Record().service_end, (sim::ServiceEnd{SERVICE_DB_UPLOAD, 0}));

  // The modem heard the initialisation, the dial, and (a pseudo-terminal has no DTR) the escape
  // and ATH0; nothing of the session was taken for a command.
  ASSERT_TRUE(modem_->WaitFor([](const sim::ModemRecord& r) { return r.hang_ups == 1; }, std::chrono::seconds(5)));
  const sim::ModemRecord record = modem_->Record();
  EXPECT_EQ(record.commands, (std::vector<std::string>{"ATZ", std::string("ATDT") + kNumber, "ATH0"}));
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.escapes, 1);
  EXPECT_FALSE(record.carrier_lost);
  EXPECT_FALSE(g_bModemConnected.load());
}

}  // namespace
