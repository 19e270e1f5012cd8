// A database upload over a dialled call with its data phase for real: CModem dials through the
// AT-command service the simulated modem, the serial session's ZMODEM sender moves a whole
// database block over the call (lrzsz at the exchange's end), and the modem takes none of the
// binary data for a command or an escape.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "modem_call_fixture.h"
#include "serial_session_fixture.h"
#include "sim/lrzsz_data_phase.h"

namespace dialled_session_test {

using namespace harness;

constexpr char kNumber[] = "0311234567";

class DialledSessionTest : public SerialSessionTest {
 protected:
  void SetUp() override {
    SerialSessionTest::SetUp();
    host_.UseRealTransfers(true);
    profile_.Write(settings::kConnectionType, settings::kConnectionModem);
    lrzsz_ = std::make_shared<sim::LrzszRecord>();
  }
  void TearDown() override {
    call_.reset();
    SerialSessionTest::TearDown();
  }

  // Calls to kNumber reach the exchange after three seconds of dialling.
  sim::ModemScript Script() {
    sim::ModemScript script;
    script.numbers.emplace(kNumber, sim::DialOutcome{.delay = platform::Millis(3000)});
    script.exchange = ExchangeScript("QT30P-A1.00");
    script.exchange.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_,
                                                     [](std::uint32_t, std::uint32_t size) { return sim::Bytes(size); });
    return script;
  }

  // The blocks rz received (all of them, or those equal to block).
  std::size_t UploadedBlocks(const std::optional<sim::Bytes>& block = std::nullopt) {
    const std::lock_guard guard(lrzsz_->lock);
    const auto& blocks = lrzsz_->uploaded_blocks;
    return block ? static_cast<std::size_t>(std::count(blocks.begin(), blocks.end(), *block)) : blocks.size();
  }

  std::shared_ptr<sim::LrzszRecord> lrzsz_;
  std::optional<DialledCall> call_;
};

TEST_F(DialledSessionTest, UploadMovesTheWholeBlockOverTheCall) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  call_.emplace(profile_, Script());
  ASSERT_TRUE(call_->Dial(kNumber));

  RunSession();
  call_->HangUp();

  EXPECT_TRUE(g_bDataSuccess.load());
  EXPECT_THAT(status_.Transcript(), ::testing::Contains("Sending data...Success"));
  // The exchange received the file's block, once and whole.
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  const sim::Bytes block(file.begin() + 176, file.end());
  EXPECT_EQ(UploadedBlocks(), 1u);
  EXPECT_EQ(UploadedBlocks(block), 1u);
  // The modem heard the initialisation, the dial and the hang-up (a pseudo-terminal has no DTR:
  // the escape, then ATH0), and nothing of the session.
  ASSERT_TRUE(call_->Modem().WaitFor([](const sim::ModemRecord& r) { return r.hang_ups == 1; }, std::chrono::seconds(5)));
  const sim::ModemRecord record = call_->Modem().Record();
  EXPECT_EQ(record.commands, (std::vector<std::string>{"ATZ", std::string("ATDT") + kNumber, "ATH0"}));
  EXPECT_EQ(record.escapes, 1);
  EXPECT_FALSE(record.carrier_lost);
}

}  // namespace dialled_session_test
