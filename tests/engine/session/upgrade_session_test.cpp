// The upgrade session against the simulated exchange, with real transfers: our ZMODEM into lrzsz's
// rz over the serial cable, TCP and USB, and FAST where the version asks for it. Each scenario's
// status lines against its golden transcript, and what the exchange holds: the images it received
// byte for byte, the checksums it was asked to verify (all the file's sum), the link closed, the
// passwords never in a status line; and the report: success only when the exchange acknowledged
// the flash-up, one FLASH_UP_REQ per flash-up step, a frame of another kind before an answer
// dropped and traced, and a flash-up left unacknowledged told as such.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/eventually.h"
#include "common/file_bytes.h"
#include "common/trace_lines.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "modem_call_fixture.h"
#include "serial_session_fixture.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/tcp_exchange.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"
#include "sim/usb_device_listener.h"

namespace upgrade_session_test {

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
  // The link cut once this many image bytes have gone (serial: the exchange drops the line; TCP:
  // the FAST connection closes; USB: the device is pulled out).
  std::optional<long> cut_after = std::nullopt;
  sim::UsbLibraryFaults usb_library = {};  // the USB library's faults (shortened writes)
  int usb_remove_after_frames = 0;
  // The sending of the image fails without a cut (the link does not take the data): the exchange
  // holds at most a part of the image, as after a cut.
  bool send_fails = false;
};

// The USB library shortens a write: the first-th of those at least from_length long, and as many
// after it as writes says.
sim::UsbLibraryFaults ShortenedWrites(int first, std::size_t from_length = 0, int writes = 1) {
  sim::UsbLibraryFaults faults;
  faults.shortened_write = first;
  faults.shortened_from_length = from_length;
  faults.shortened_writes = writes;
  return faults;
}

// The ZMODEM sender's writes of data, as against the frames and headers before them.
constexpr std::size_t kDataWrite = 200;

// The exchange starts the image's transfer right behind the answer that opens a data phase: how
// much of the transfer's first bytes the read of that answer brings is timing. Those reads stand
// as the answer and a mark.
std::vector<std::string> WithTransferStartsMarked(std::vector<std::string> lines) {
  static const std::regex kAnswerRead(R"(^(ReadData|OnePacket-Received)\[\d+\]: (02 11 1[14] 01 [0-9a-f]{2} 03)( [0-9a-f]{2})*$)");
  for (std::string& line : lines) line = std::regex_replace(line, kAnswerRead, "$1[<n>]: $2 <and what follows>");
  return lines;
}

// How far a cut transfer got before it noticed depends on timing (what the kernel's buffers took,
// where the reader was): the lines between the transfer's start and the failed data phase go.
std::vector<std::string> WithoutTheCutTransfer(std::vector<std::string> lines) {
  const auto start = std::find(lines.begin(), lines.end(), "START OF ZMODEM SENDING");
  const auto end = std::find(start, lines.end(), "Sending data...Fail");
  EXPECT_NE(end, lines.end()) << "the failed data phase";
  if (start != lines.end() && end != lines.end()) lines.erase(start + 1, end);
  return lines;
}

// What every link's test checks after the session.
class UpgradeGoldenTest : public SessionTestBase {
 protected:
  void ExpectUpgradeGolden(const std::string& name, bool cut = false, bool carrier_lost = false) {
    std::vector<std::string> lines = WithTransferStartsMarked(status_.Transcript());
    if (carrier_lost) lines = harness::WithoutTheCarriersLoss(std::move(lines));
    if (cut) lines = WithoutTheCutTransfer(std::move(lines));
    harness::ExpectGoldenTranscript(lines, name, dir_);
  }

  void ExpectTheExchangeHeld(const sim::Record& record, const UpgradeCase& c) {
    if (c.image_missing) {
      EXPECT_TRUE(record.images.empty());
      return;
    }
    const std::vector<std::uint8_t> image = harness::ReadFile(db_file_);
    if (c.cut_after || c.send_fails) {
      // What arrived before the cut is the image's start, and nothing was verified.
      for (const sim::Bytes& received : record.images) {
        EXPECT_LT(received.size(), image.size());
        EXPECT_TRUE(std::equal(received.begin(), received.end(), image.begin())) << "the image's start differs";
      }
      EXPECT_TRUE(record.checksums_asked.empty());
      return;
    }
    ASSERT_EQ(static_cast<int>(record.images.size()), c.images);
    for (const sim::Bytes& received : record.images) EXPECT_TRUE(received == image) << "an image differs";
    for (const std::uint16_t asked : record.checksums_asked) EXPECT_EQ(asked, SumOf(image));
    if (c.reported_success) {
      // Each verification asked once, and the one flash-up step asked once.
      EXPECT_EQ(record.checksums_asked.size(), record.images.size());
      EXPECT_EQ(record.flash_ups, 1);
    }
    // The exchange got a FLASH_UP_REQ it never acknowledged: the session says it may be flashing.
    EXPECT_EQ(g_bFlashUpUnanswered.load(), record.flash_ups > 0 && !c.reported_success);
  }

  // Every frame the exchange sent in front of an answer was dropped by the waiting step, and the
  // trace file names it.
  void ExpectStrayFramesDropped(const sim::Script& script) {
    const std::vector<std::string> trace = testfiles::TraceTexts(TraceFilePath());
    for (const auto& [request, frame] : script.frame_before_answer) {
      std::string dump = "Not the awaited answer, dropped[" + std::to_string(frame.size()) + "]:";
      for (const std::uint8_t byte : frame) {
        static constexpr char kHex[] = "0123456789abcdef";
        dump += {' ', kHex[byte >> 4], kHex[byte & 0x0F]};
      }
      EXPECT_THAT(trace, ::testing::Contains(dump));
    }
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
// A frame of another kind arrives just before the image's CHECKSUM_ACK: a RESTART_ACK left over
// from an earlier request, or a four-byte frame.
void LeftOverBeforeChecksumAck(sim::Script& s) {
  s.frame_before_answer[sim::Request::kChecksum] = sim::Bytes{0x02, 0x11, 0x14, 0x01, 0x10, 0x03};
}
void FourBytesBeforeChecksumAck(sim::Script& s) {
  s.frame_before_answer[sim::Request::kChecksum] = sim::Bytes{0x02, 0x10, 0x19, 0x03};
}

// --- the serial cable ---

// The upgrade of a case over a serial cable (a pseudo-terminal) to the exchange.
class SerialCableUpgrade : public UpgradeGoldenTest {
 protected:
  void PrepareCable(const UpgradeCase& c) {
    Prepare(c, 2, "30A1.BIN");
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

class SerialUpgrade : public SerialCableUpgrade, public ::testing::WithParamInterface<UpgradeCase> {
 protected:
  void SetUp() override { PrepareCable(GetParam()); }
};

TEST_P(SerialUpgrade, MatchesItsGoldenAndTheExchangeHoldsTheImage) {
  const UpgradeCase& c = GetParam();
  sim::Script script = BaseScript(c);
  script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock);
  exchange_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
  exchange_->Start();

  {
    std::optional<harness::OnceBytesDone> cut;
    if (c.cut_after) cut.emplace(*c.cut_after, [this] { exchange_->DropLink(); });
    RunSession(UpgradeSessions());
  }

  ExpectUpgradeGolden(std::string("upgrade_serial_") + c.name + ".txt", c.cut_after.has_value());
  ExpectTheExchangeHeld(exchange_->Record(), c);
  ExpectReportAndSecrets(c);
  ExpectStrayFramesDropped(script);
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
        UpgradeCase{"left_over_answer_before_checksum_ack", kZel300, kZel300Version, kSmallImage, LeftOverBeforeChecksumAck, 1, true},
        UpgradeCase{"version_mismatch", kZel100, kZel300Version, kSmallImage, {}, 0, false},
        UpgradeCase{"no_hvlm_question", kZel100, kHvlmVersion, kSmallImage, {}, 1, true, false},
        UpgradeCase{"link_cut_during_send", kZel300, kZel300Version, 64 * 1024 + 1, {}, 0, false, true, false, 8 * 1024},
        UpgradeCase{"image_unreadable_at_connect", kZel300, kZel300Version, kSmallImage, {}, 0, false, true, true}),
    testcases::NameOf<UpgradeCase>);
// clang-format on

// swlift reports its reads as status lines: a PASSWORD_REQ that a line echoes back split over two
// reads shows its password in no status line, monitor or trace file, wherever it is cut.
const UpgradeCase kEchoCase{"echo", kZel300, kZel300Version, kSmallImage, {}, 0, false};

class SerialUpgradeEchoedPasswordRequest : public SerialCableUpgrade,
                                           public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override { PrepareCable(kEchoCase); }
};

TEST_P(SerialUpgradeEchoedPasswordRequest, NoLineShowsThePassword) {
  sim::Script script = BaseScript(kEchoCase);
  script.echo_password_request_split = GetParam();
  script.prompt_split_pause = platform::Millis{2000};  // four of the PC's read cycles
  exchange_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
  exchange_->Start();

  RunSession(UpgradeSessions());

  const std::vector<std::string> lines = status_.Lines();
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("ReadData[")));
  const std::string trace = testfiles::ReadFileText(TraceFilePath());
  for (const char* pair : {"37 48", "48 33", "33 6b"}) {
    EXPECT_EQ(trace.find(pair), std::string::npos) << pair;
    for (const std::string& line : lines) EXPECT_EQ(line.find(pair), std::string::npos) << line;
  }
  // A piece of one byte of the password: the read that ends with 6b or begins with 37 would show it.
  for (const std::string& line : lines) {
    if (!line.starts_with("ReadData[")) continue;
    EXPECT_FALSE(line.ends_with(" 37") || line.ends_with(" 48") || line.ends_with(" 33")) << line;
    EXPECT_EQ(line.find("]: 48"), std::string::npos) << line;
    EXPECT_EQ(line.find("]: 33"), std::string::npos) << line;
    EXPECT_EQ(line.find("]: 6b"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Splits, SerialUpgradeEchoedPasswordRequest,
                         ::testing::Values(std::size_t{3}, std::size_t{5}, std::size_t{7}));

// --- a dialled modem call ---

class ModemUpgrade : public UpgradeGoldenTest, public ::testing::WithParamInterface<UpgradeCase> {
 protected:
  void SetUp() override { Prepare(GetParam(), settings::kConnectionModem, "30A1.BIN"); }
  void TearDown() override {
    call_.reset();
    TearDownSession();
  }

  std::optional<harness::DialledCall> call_;
};

// A cut here is the carrier lost in the middle of the image's transfer.
TEST_P(ModemUpgrade, MatchesItsGoldenAndTheExchangeHoldsTheImage) {
  const UpgradeCase& c = GetParam();
  sim::ModemScript script;
  script.numbers.emplace("5551234", sim::DialOutcome{});
  script.exchange = BaseScript(c);
  script.exchange.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock);
  call_.emplace(profile_, std::move(script));
  ASSERT_TRUE(call_->Dial("5551234"));

  {
    std::optional<harness::OnceBytesDone> cut;
    if (c.cut_after) cut.emplace(*c.cut_after, [this] { call_->Modem().LoseCarrier(); });
    RunSession(UpgradeSessions());
  }
  // The session may have ended on a read of the hung-up line before the carrier's notice came.
  if (c.cut_after) {
    EXPECT_TRUE(testing_support::Eventually([] { return !g_bModemConnected; }));
  }
  call_->HangUp();

  ExpectUpgradeGolden(std::string("upgrade_modem_") + c.name + ".txt", c.cut_after.has_value(), c.cut_after.has_value());
  ExpectTheExchangeHeld(call_->Modem().Exchange()->Record(), c);
  ExpectReportAndSecrets(c);
  EXPECT_FALSE(g_bModemConnected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ModemUpgrade,
    ::testing::Values(
        UpgradeCase{"verified_at_once", kZel300, kZel300Version, kSmallImage, {}, 1, true},
        UpgradeCase{"carrier_lost_during_send", kZel300, kZel300Version, 64 * 1024 + 1, {}, 0, false, true, false, 8 * 1024}),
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
  sim::FastFaults faults;
  if (c.cut_after && c.system_type == kZel20) faults.close_after = static_cast<std::size_t>(*c.cut_after);
  script.data_phase = c.system_type == kZel20 ? sim::FastDataPhase(fast_, NoBlock, faults)
                                              : sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock);
  StartExchange(script);

  {
    // ZMODEM runs on the session's own connection: the exchange drops it.
    std::optional<harness::OnceBytesDone> cut;
    if (c.cut_after && c.system_type != kZel20) cut.emplace(*c.cut_after, [this] { exchange_->DropLink(); });
    RunSession(UpgradeSessions());
  }

  ExpectUpgradeGolden(std::string("upgrade_tcp_") + c.name + ".txt", c.cut_after.has_value());
  ExpectTheExchangeHeld(exchange_->Record(), c);
  ExpectReportAndSecrets(c);
  ExpectStrayFramesDropped(script);
  // The PC closes the session's connection, unless the exchange dropped it first.
  const bool dropped_by_exchange = c.cut_after && c.system_type != kZel20;
  if (!c.image_missing && !dropped_by_exchange) {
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
        UpgradeCase{"four_bytes_before_checksum_ack", kZel300, kZel300Version, kSmallImage, FourBytesBeforeChecksumAck, 1, true},
        UpgradeCase{"left_over_answer_before_checksum_ack", kZel20, kZel20Version, kSmallImage, LeftOverBeforeChecksumAck, 1, true},
        UpgradeCase{"version_mismatch", kZel100, kZel300Version, kSmallImage, {}, 0, false},
        UpgradeCase{"hvlm_ok", kZel100, kHvlmVersion, kSmallImage, {}, 1, true, true},
        UpgradeCase{"hvlm_cancel", kZel100, kHvlmVersion, kSmallImage, {}, 0, false, false},
        UpgradeCase{"link_cut_during_send", kZel20, kZel20Version, 64 * 1024 + 1, {}, 0, false, true, false, 8 * 1024},
        UpgradeCase{"link_cut_during_zmodem_send", kZel300, kZel300Version, 64 * 1024 + 1, {}, 0, false, true, false, 8 * 1024},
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
  sim::UsbFastFaults fast_faults;
  if (c.cut_after) fast_faults.remove_after = static_cast<std::size_t>(*c.cut_after);
  script.data_phase = c.system_type == kZel20
                          ? sim::UsbFastDataPhase(fast_, NoBlock, fast_faults)
                          : sim::OverUsbPackets(sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock));
  sim::UsbFaults faults;
  faults.library = c.usb_library;
  faults.remove_after_frames = c.usb_remove_after_frames;
  exchange_ = std::make_unique<sim::UsbExchange>(sim::UsbSimSocketPath(), script, faults);
  ASSERT_TRUE(exchange_->Listening());

  RunSession(UpgradeSessions());

  ExpectUpgradeGolden(std::string("upgrade_usb_") + c.name + ".txt", c.cut_after.has_value() || c.send_fails);
  ExpectTheExchangeHeld(exchange_->Record(), c);
  ExpectReportAndSecrets(c);
  ExpectStrayFramesDropped(script);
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
        UpgradeCase{"flash_up_unanswered", kZel20, kZel20Version, kSmallImage, FlashUpSilent, 1, false},
        UpgradeCase{"left_over_answer_before_checksum_ack", kZel300, kZel300Version, kSmallImage, LeftOverBeforeChecksumAck, 1, true},
        UpgradeCase{"restart_refused", kZel20, kZel20Version, kSmallImage, RestartRefused, 1, false},
        UpgradeCase{"version_mismatch", kZel100, kZel300Version, kSmallImage, {}, 0, false},
        UpgradeCase{"link_cut_during_send", kZel20, kZel20Version, 64 * 1024 + 1, {}, 0, false, true, false, 8 * 1024},
        UpgradeCase{"enter_not_sent", kZel300, kZel300Version, kSmallImage, {}, 0, false, true, false, std::nullopt, ShortenedWrites(1)},
        UpgradeCase{"removed_in_negotiation", kZel300, kZel300Version, kSmallImage, {}, 0, false, true, false, std::nullopt, {}, 2},
        // A short write is a frame or data that did not arrive: the frame goes again, the data is
        // asked for again; only writes that keep going short fail the sending.
        UpgradeCase{"password_write_short", kZel300, kZel300Version, kSmallImage, {}, 1, true, true, false, std::nullopt, ShortenedWrites(3)},
        UpgradeCase{"data_write_short", kZel300, kZel300Version, kLargeImage, {}, 1, true, true, false, std::nullopt, ShortenedWrites(10, kDataWrite)},
        UpgradeCase{"data_writes_keep_going_short", kZel300, kZel300Version, kLargeImage, {}, 0, false, true, false, std::nullopt,
                    ShortenedWrites(10, kDataWrite, 1'000'000), 0, true}),
    testcases::NameOf<UpgradeCase>);
// clang-format on

}  // namespace upgrade_session_test
