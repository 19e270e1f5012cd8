// The upgrade session against the simulated exchange, with real transfers: our ZMODEM into lrzsz's
// rz over the serial cable, TCP and USB, and FAST where the version asks for it. Each scenario's
// status lines against its golden transcript, and what the exchange holds: the images it received
// byte for byte, the checksums it was asked to verify (all the file's sum), the link closed, the
// passwords never in a status line; and the report: success only when the exchange acknowledged
// the flash-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "serial_session_fixture.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/tcp_exchange.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"
#include "sim/usb_device_listener.h"

namespace {

using harness::SessionTestBase;

constexpr char kZel300Version[] = "QT30P-A1.00";  // v[6] 'A': ZMODEM
constexpr char kZel20Version[] = "QT66P-A1.00";   // ZEL-20: FAST on TCP and USB
constexpr char kHvlmVersion[] = "QT90P-B";        // a ZEL-100 of the third generation
constexpr int kZel300 = 0;                        // swlift's "System Type" numbering
constexpr int kZel100 = 1;
constexpr int kZel20 = 3;
constexpr char kConsolePassword[] = "kvmtrz";
constexpr std::size_t kSmallImage = 3001;
constexpr std::size_t kLargeImage = 256 * 1024 + 1;

const sim::Answer kNack{CHECKSUM_NACK, sim::Bytes{0x00}};

std::uint16_t SumOf(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0u) & 0xFFFF);
}

// One scenario of one link.
struct UpgradeCase {
  const char* name;
  int system_type;
  const char* version;
  std::size_t image_size;
  std::function<void(sim::Script&)> script;  // the faults; may be empty
  int images;            // received by the exchange
  bool reported_success;
  bool ask_ok = true;
  bool image_missing = false;
};

// The exchange starts the image's transfer right behind the answer that opens a data phase: how
// much of the transfer's first bytes the read of that answer brings is timing. Those reads stand
// as the answer and a mark.
std::vector<std::string> WithTransferStartsMarked(std::vector<std::string> lines) {
  static const std::regex kAnswerRead(R"(^(ReadData|OnePacket-Received)\[\d+\]: (02 11 1[14] 01 [0-9a-f]{2} 03)( [0-9a-f]{2})*$)");
  for (std::string& line : lines) line = std::regex_replace(line, kAnswerRead, "$1[<n>]: $2 <and what follows>");
  return lines;
}

// What every link's test checks after the session.
class UpgradeGoldenTest : public SessionTestBase {
 protected:
  void ExpectUpgradeGolden(const std::string& name) {
    harness::ExpectGoldenTranscript(WithTransferStartsMarked(status_.Transcript()), name, dir_);
  }

  void ExpectTheExchangeHeld(const sim::Record& record, const UpgradeCase& c) {
    if (c.image_missing) {
      EXPECT_TRUE(record.images.empty());
      return;
    }
    const std::vector<std::uint8_t> image = harness::ReadFile(db_file_);
    ASSERT_EQ(static_cast<int>(record.images.size()), c.images);
    for (const sim::Bytes& received : record.images) EXPECT_TRUE(received == image) << "an image differs";
    for (const std::uint16_t asked : record.checksums_asked) EXPECT_EQ(asked, SumOf(image));
  }

  void ExpectReportAndSecrets(const UpgradeCase& c) {
    EXPECT_EQ(g_bDataSuccess.load(), c.reported_success);
    EXPECT_EQ(g_nSessionResult.load(), 0);
    EXPECT_TRUE(host_.Finished());
    for (const std::string& line : status_.Lines()) {
      EXPECT_EQ(line.find(kConsolePassword), std::string::npos) << line;
      EXPECT_EQ(line.find("37 48 33 6b"), std::string::npos) << line;  // the administrator password
    }
  }

  void Prepare(const UpgradeCase& c, int connection_type, const char* image_name) {
    SetUpUpgrade("upgrade_session", "12172230", connection_type, c.system_type, image_name, c.image_size);
    profile_.Write(settings::kConsolePassword, kConsolePassword);
    host_.UseRealTransfers(true);
    host_.AnswerAsks(c.ask_ok);
    if (c.image_missing) std::filesystem::remove(db_file_);
  }

  sim::Script BaseScript(const UpgradeCase& c) const {
    sim::Script script;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = c.version;
    if (c.script) c.script(script);
    return script;
  }

  std::shared_ptr<sim::LrzszRecord> lrzsz_ = std::make_shared<sim::LrzszRecord>();
};

sim::Bytes NoBlock(std::uint32_t, std::uint32_t) { return {}; }

void EightNacks(sim::Script& s) { s.answers[sim::Request::kChecksum] = kNack; }
void OneNack(sim::Script& s) { s.answer_sequences[sim::Request::kChecksum] = {kNack}; }
void BootRomSilent(sim::Script& s) { s.answer_sequences[sim::Request::kBootRomCheck] = {std::nullopt, std::nullopt, std::nullopt}; }
void BootRomNack(sim::Script& s) { s.answers[sim::Request::kBootRomCheck] = kNack; }
void RestartRefused(sim::Script& s) {
  OneNack(s);
  s.answer_sequences[sim::Request::kRestart] = {std::nullopt, std::nullopt, std::nullopt};
}
void FlashUpSilent(sim::Script& s) { s.answer_sequences[sim::Request::kFlashUp] = {std::nullopt, std::nullopt, std::nullopt}; }

// --- the serial cable ---

class SerialUpgrade : public UpgradeGoldenTest, public ::testing::WithParamInterface<UpgradeCase> {
 protected:
  void SetUp() override {
    Prepare(GetParam(), 2, "30A1.BIN");
    pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    profile_.WriteString("COMConfiguration", "COM1", pty_->SlavePath());
    g_nPortIndex = 0;
    g_nBaudIndex = 6;
  }
  void TearDown() override {
    exchange_.reset();
    TearDownSession();
  }

  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
};

TEST_P(SerialUpgrade, MatchesItsGoldenAndTheExchangeHoldsTheImage) {
  const UpgradeCase& c = GetParam();
  sim::Script script = BaseScript(c);
  script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock);
  exchange_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
  exchange_->Start();

  RunSession(UpgradeSessions());

  ExpectUpgradeGolden(std::string("upgrade_serial_") + c.name + ".txt");
  ExpectTheExchangeHeld(exchange_->Record(), c);
  ExpectReportAndSecrets(c);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Scenarios, SerialUpgrade,
    ::testing::Values(
        UpgradeCase{"verified_at_once", kZel300, kZel300Version, kSmallImage, {}, 1, true},
        UpgradeCase{"verified_at_once_large", kZel300, kZel300Version, kLargeImage, {}, 1, true},
        UpgradeCase{"restart_after_failed_verification", kZel300, kZel300Version, kSmallImage, OneNack, 2, true},
        UpgradeCase{"eight_nacks", kZel300, kZel300Version, kSmallImage, EightNacks, 8, false},
        UpgradeCase{"boot_rom_silent", kZel300, kZel300Version, kSmallImage, BootRomSilent, 0, false},
        UpgradeCase{"boot_rom_nack", kZel300, kZel300Version, kSmallImage, BootRomNack, 0, false},
        UpgradeCase{"restart_refused", kZel300, kZel300Version, kSmallImage, RestartRefused, 1, false},
        UpgradeCase{"flash_up_unanswered", kZel300, kZel300Version, kSmallImage, FlashUpSilent, 1, false},
        UpgradeCase{"version_mismatch", kZel100, kZel300Version, kSmallImage, {}, 0, false},
        UpgradeCase{"no_hvlm_question", kZel100, kHvlmVersion, kSmallImage, {}, 1, true, false},
        UpgradeCase{"image_unreadable_at_connect", kZel300, kZel300Version, kSmallImage, {}, 0, false, true, true}),
    testcases::NameOf<UpgradeCase>);
// clang-format on

// --- TCP ---

class TcpUpgrade : public UpgradeGoldenTest, public ::testing::WithParamInterface<UpgradeCase> {
 protected:
  void SetUp() override {
    Prepare(GetParam(), 1, GetParam().system_type == kZel20 ? "AB66.BIN" : "30A1.BIN");
    g_strRemoteAddress = sim::UniqueLoopbackAddress();
  }
  void TearDown() override {
    exchange_.reset();
    TearDownSession();
  }

  // Another test process may take the address between its draw and the bind: then another one.
  void StartExchange(const sim::Script& script) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      exchange_ = std::make_unique<sim::TcpExchange>(g_strRemoteAddress, script);
      if (exchange_->Listening()) return;
      g_strRemoteAddress = sim::UniqueLoopbackAddress();
    }
    ADD_FAILURE() << "the exchange could not listen";
  }

  std::shared_ptr<sim::FastRecord> fast_ = std::make_shared<sim::FastRecord>();
  std::unique_ptr<sim::TcpExchange> exchange_;
};

TEST_P(TcpUpgrade, MatchesItsGoldenAndTheExchangeHoldsTheImage) {
  const UpgradeCase& c = GetParam();
  sim::Script script = BaseScript(c);
  script.console_login = false;
  script.data_phase = c.system_type == kZel20 ? sim::FastDataPhase(fast_, NoBlock)
                                              : sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock);
  StartExchange(script);

  RunSession(UpgradeSessions());

  ExpectUpgradeGolden(std::string("upgrade_tcp_") + c.name + ".txt");
  ExpectTheExchangeHeld(exchange_->Record(), c);
  ExpectReportAndSecrets(c);
  if (!c.image_missing) {
    EXPECT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.link_lost; }, std::chrono::seconds(5)));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Scenarios, TcpUpgrade,
    ::testing::Values(
        UpgradeCase{"verified_at_once", kZel300, kZel300Version, kSmallImage, {}, 1, true},
        UpgradeCase{"verified_at_once_fast", kZel20, kZel20Version, kSmallImage, {}, 1, true},
        UpgradeCase{"verified_at_once_fast_large", kZel20, kZel20Version, kLargeImage, {}, 1, true},
        UpgradeCase{"restart_after_failed_verification", kZel300, kZel300Version, kSmallImage, OneNack, 2, true},
        UpgradeCase{"eight_nacks", kZel20, kZel20Version, kSmallImage, EightNacks, 8, false},
        UpgradeCase{"boot_rom_silent", kZel300, kZel300Version, kSmallImage, BootRomSilent, 0, false},
        UpgradeCase{"restart_refused", kZel300, kZel300Version, kSmallImage, RestartRefused, 1, false},
        UpgradeCase{"flash_up_unanswered", kZel300, kZel300Version, kSmallImage, FlashUpSilent, 1, false},
        UpgradeCase{"version_mismatch", kZel100, kZel300Version, kSmallImage, {}, 0, false},
        UpgradeCase{"hvlm_ok", kZel100, kHvlmVersion, kSmallImage, {}, 1, true, true},
        UpgradeCase{"hvlm_cancel", kZel100, kHvlmVersion, kSmallImage, {}, 0, false, false},
        UpgradeCase{"image_unreadable_at_connect", kZel300, kZel300Version, kSmallImage, {}, 0, false, true, true}),
    testcases::NameOf<UpgradeCase>);
// clang-format on

class TcpUpgradeWithoutExchange : public UpgradeGoldenTest {
 protected:
  void TearDown() override { TearDownSession(); }
};

// Nothing listens: the socket thread is still ended, and nothing is disconnected.
TEST_F(TcpUpgradeWithoutExchange, AConnectThatFailsEndsTheThread) {
  const UpgradeCase c{"connect_fails", kZel300, kZel300Version, kSmallImage, {}, 0, false};
  Prepare(c, 1, "30A1.BIN");
  g_strRemoteAddress = sim::UniqueLoopbackAddress();

  RunSession(UpgradeSessions());

  ExpectUpgradeGolden("upgrade_tcp_connect_fails.txt");
  ExpectReportAndSecrets(c);
}

// --- USB ---

class UsbUpgrade : public UpgradeGoldenTest, public ::testing::WithParamInterface<UpgradeCase> {
 protected:
  void SetUp() override {
    Prepare(GetParam(), 4, GetParam().system_type == kZel20 ? "AB66.BIN" : "30A1.BIN");
    profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
  }
  void TearDown() override {
    exchange_.reset();
    TearDownSession();
  }

  std::shared_ptr<sim::UsbFastRecord> fast_ = std::make_shared<sim::UsbFastRecord>();
  std::unique_ptr<sim::UsbExchange> exchange_;
};

TEST_P(UsbUpgrade, MatchesItsGoldenAndTheExchangeHoldsTheImage) {
  const UpgradeCase& c = GetParam();
  sim::Script script = BaseScript(c);
  script.usb_console = true;
  script.data_phase = c.system_type == kZel20
                          ? sim::UsbFastDataPhase(fast_, NoBlock)
                          : sim::OverUsbPackets(sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock));
  exchange_ = std::make_unique<sim::UsbExchange>(sim::UsbSimSocketPath(), script);
  ASSERT_TRUE(exchange_->Listening());

  RunSession(UpgradeSessions());

  ExpectUpgradeGolden(std::string("upgrade_usb_") + c.name + ".txt");
  ExpectTheExchangeHeld(exchange_->Record(), c);
  ExpectReportAndSecrets(c);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Scenarios, UsbUpgrade,
    ::testing::Values(
        UpgradeCase{"verified_at_once", kZel300, kZel300Version, kSmallImage, {}, 1, true},
        UpgradeCase{"verified_at_once_fast", kZel20, kZel20Version, kSmallImage, {}, 1, true},
        UpgradeCase{"verified_at_once_fast_large", kZel20, kZel20Version, kLargeImage, {}, 1, true},
        UpgradeCase{"restart_after_failed_verification", kZel20, kZel20Version, kSmallImage, OneNack, 2, true},
        UpgradeCase{"eight_nacks", kZel20, kZel20Version, kSmallImage, EightNacks, 8, false},
        UpgradeCase{"boot_rom_silent", kZel300, kZel300Version, kSmallImage, BootRomSilent, 0, false},
        UpgradeCase{"flash_up_unanswered", kZel20, kZel20Version, kSmallImage, FlashUpSilent, 1, false}),
    testcases::NameOf<UpgradeCase>);
// clang-format on

}  // namespace
