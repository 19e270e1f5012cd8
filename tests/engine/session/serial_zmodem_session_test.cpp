// The serial session with its data phases for real: our ZMODEM on the PC's side, lrzsz playing the
// exchange's side, real-sized blocks.
#include "serial_session_fixture.h"
#include "sim/lrzsz_data_phase.h"

namespace {

using namespace harness;

class SerialZmodemSessionTest : public SerialSessionTest {
 protected:
  void SetUp() override {
    SerialSessionTest::SetUp();
    host_.UseRealTransfers(true);
    lrzsz_ = std::make_shared<sim::LrzszRecord>();
  }

  sim::Script LrzszExchange(const std::string& version) {
    sim::Script script = ExchangeScript(version);
    script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, [](std::uint32_t address, std::uint32_t size) {
      sim::Bytes block(size);
      for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>((address + i) * 13 ^ (i >> 8));
      return block;
    });
    return script;
  }

  std::shared_ptr<sim::LrzszRecord> lrzsz_;
};

TEST_F(SerialZmodemSessionTest, UploadMovesTheWholeBlockToTheExchange) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  StartExchange(LrzszExchange("QT30P-A1.00"));

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  EXPECT_THAT(status_.Transcript(), ::testing::Contains("Sending data...Success"));
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  std::lock_guard guard(lrzsz_->lock);
  ASSERT_EQ(lrzsz_->uploaded_blocks.size(), 1u);
  EXPECT_TRUE(lrzsz_->uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()));
}

TEST_F(SerialZmodemSessionTest, DownloadWritesTheExchangesBlockIntoANewFile) {
  Download();
  std::ofstream(db_file_) << "the user's previous database";
  StartExchange(LrzszExchange("QT30P-A1.00"));

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  ASSERT_EQ(file.size(), 176u + kZel300Block);
  EXPECT_EQ(file[44], 0xE0);
  bool same = true;
  for (std::uint32_t i = 0; i < kZel300Block && same; ++i) {
    same = file[176 + i] == static_cast<std::uint8_t>((0x10000000u + i) * 13 ^ (i >> 8));
  }
  EXPECT_TRUE(same);
  std::lock_guard guard(lrzsz_->lock);
  EXPECT_EQ(lrzsz_->downloads_sent, 1);
}

}  // namespace
