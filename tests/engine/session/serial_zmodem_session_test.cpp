// The serial session with its data phases for real: our ZMODEM on the PC's side, lrzsz playing the
// exchange's side, real-sized blocks; and the cable cut in the middle of a data phase.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/file_bytes.h"
#include "common/trace_lines.h"
#include "links/serial/serial_port.h"
#include "platform/tty.h"
#include "serial_session_fixture.h"
#include "sim/build_kind.h"
#include "sim/line_emulator.h"
#include "sim/lrzsz_data_phase.h"

namespace serial_zmodem_session_test {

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

// An exchange's texts reach the trace file and the monitor with their control bytes as escapes: a
// version text holding CR LF cannot forge a trace line of its own nor an ESC sequence reach a
// terminal, and the Attn of sz's ZSINIT (a hex header: no sub-packet read, low byte 0) shows as
// "\x00", so the trace stays text.
TEST_F(SerialZmodemSessionTest, OutsideControlBytesReachTheTraceAndTheMonitorAsEscapes) {
  Download();
  std::ofstream(db_file_) << "the user's previous database";
  const std::string version = "QT30P-A1.00\r\n[07:00:00.000]Sending data...Success\x1b[2J";
  const std::string shown = "QT30P-A1.00\\x0d\\x0a[07:00:00.000]Sending data...Success\\x1b[2J";
  StartExchange(LrzszExchange(version));

  RunSession();

  // What is checked comes before the block moves: it holds whether the transfer ends well or not
  // on a loaded machine.
  const std::string trace = testfiles::ReadFileText(TraceFilePath());
  for (const char raw : {'\0', '\x1b', '\r'}) {
    EXPECT_EQ(trace.find(raw), std::string::npos) << "byte " << static_cast<int>(raw);
  }
  EXPECT_EQ(trace.find("\n[07:00:00.000]"), std::string::npos) << "no forged line";
  const std::vector<std::string> lines = testfiles::TraceTexts(TraceFilePath());
  EXPECT_THAT(lines, ::testing::Contains(" : Got version [" + shown + "]"));
  EXPECT_THAT(lines,
              ::testing::Contains(::testing::MatchesRegex("  '\\\\x00' Received Attn \\(length = [0-9]+\\)\\.\\.\\.")));
  const std::vector<std::string> monitor = status_.Lines();
  EXPECT_THAT(monitor, ::testing::Contains(" : Got version [" + shown + "]"));
  for (const std::string& line : monitor) {
    EXPECT_EQ(line.find_first_of(std::string("\0\x1b", 2)), std::string::npos) << line;
  }
}

// --- the cable cut in the middle of a data phase ---

enum class CableCut { kSilence, kHangUp };

struct SessionCutCase {
  const char* name;
  bool download;
  CableCut cut;
  const char* golden;  // serial_cable_cut_<golden>.txt
};

// The session's port is one end of an emulated cable, the exchange on the other; the cable goes
// once this many bytes of the data phase's sender have passed.
constexpr std::uint64_t kCutAfterBytes = 96 * 1024;

class SerialSessionCableCut : public SerialZmodemSessionTest, public ::testing::WithParamInterface<SessionCutCase> {
 protected:
  void SetUp() override {
    SerialZmodemSessionTest::SetUp();
    const SessionCutCase& p = GetParam();
    sim::LineSettings settings;
    settings.cut = p.cut == CableCut::kSilence;
    settings.cut_end = SenderEnd();
    settings.cut_after_bytes = kCutAfterBytes;
    line_ = std::make_unique<sim::LineEmulator>(settings);
    profile_.WriteString("COMConfiguration", "COM1", line_->Path(sim::LineEnd::kA));
  }
  void TearDown() override {
    exchange_.reset();
    line_.reset();
    SerialZmodemSessionTest::TearDown();
  }

  // The exchange sends a download's data, the PC an upload's.
  sim::LineEnd SenderEnd() const { return GetParam().download ? sim::LineEnd::kB : sim::LineEnd::kA; }

  void StartExchangeOnTheCable(const sim::Script& script) {
    exchange_ = std::make_unique<sim::SimulatedExchange>(line_->OpenEnd(sim::LineEnd::kB), script);
    exchange_->Start();
  }

  // A USB adapter pulled out: once the sender's bytes have passed the mark, the line hangs up.
  void RunSessionHangingUpAtTheMark() {
    std::atomic<bool> ended{false};
    std::thread puller([&] {
      while (!ended.load() && line_->Carried(SenderEnd()) < kCutAfterBytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      line_->HangUp();
    });
    RunSession();
    ended = true;
    puller.join();
  }

  // Our descriptors open on a device path.
  [[nodiscard]] static int DescriptorsOn(const std::string& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (fs::read_symlink(entry.path(), error) == path) ++count;
    }
    return count;
  }

  [[nodiscard]] bool TraceHas(const std::string& line) const {
    for (const std::string& text : testfiles::TraceTexts(TraceFilePath())) {
      if (text.ends_with(line)) return true;
    }
    return false;
  }

  std::unique_ptr<sim::LineEmulator> line_;
};

// The session ends as failed within the data phase's retries and closes its port; a download
// leaves the user's file as it was.
TEST_P(SerialSessionCableCut, EndsTheSessionAsFailedAndClosesThePort) {
  const SessionCutCase& p = GetParam();
  const std::vector<std::uint8_t> users_file = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'D', 'B', 0, 0xFF, '\n'};
  if (p.download) {
    Download();
    testfiles::WriteFileBytes(db_file_, users_file);
  } else {
    Upload();
    harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  }
  StartExchangeOnTheCable(LrzszExchange("QT30P-A1.00"));
  const int port_descriptors_before = DescriptorsOn(line_->Path(sim::LineEnd::kA));  // the cable's own
  const auto started = std::chrono::steady_clock::now();

  if (p.cut == CableCut::kHangUp) {
    RunSessionHangingUpAtTheMark();
  } else {
    RunSession();
  }

  // Eleven time-outs of 3.5 s sped up twenty times, and the session's own pauses.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_GE(line_->Carried(SenderEnd()), kCutAfterBytes) << "the cut came in the data phase";
  EXPECT_FALSE(g_bDataSuccess.load());
  // A failed download ends by saying where the data that did arrive was kept.
  ExpectGolden(std::string("serial_cable_cut_") + p.golden + ".txt");
  EXPECT_EQ(TraceHas("  Disconnected"), p.cut == CableCut::kHangUp) << "a hang-up is a lost link";
  if (p.download) {
    EXPECT_EQ(harness::ReadFile(db_file_), users_file) << "the user's file is untouched";
  }
  EXPECT_LE(DescriptorsOn(line_->Path(sim::LineEnd::kA)), port_descriptors_before) << "the port is closed";
  if (p.cut == CableCut::kSilence) {
    // The port is free again: another program (or the next session) opens it.
    EXPECT_TRUE(platform::tty::OpenExclusive(line_->Path(sim::LineEnd::kA)).fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SerialSessionCableCut,
                         ::testing::Values(SessionCutCase{"Upload_silence", false, CableCut::kSilence, "upload_silence"},
                                           SessionCutCase{"Upload_hangup", false, CableCut::kHangUp, "upload_hangup"},
                                           SessionCutCase{"Download_silence", true, CableCut::kSilence, "download_silence"},
                                           SessionCutCase{"Download_hangup", true, CableCut::kHangUp, "download_hangup"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- whole sessions on a cable at real serial speeds ---

// A ZEL-20's database (its one block of 512 KiB is the smallest any system has) up and down over
// an emulated cable at a table speed, with real time on both sides. At 57600 bit/s a session
// takes about two minutes; at 19200 bit/s, the speed the user information page opens at, about
// five (six for a download: the exchange's sz escapes every control byte), too long for every
// test run: those run when ZEL_SLOW_LINE_SESSIONS is set. Builds that do not keep time faithfully
// (the sanitizers) leave all of them out.
constexpr std::uint32_t kZel20Block = 0x80000;
constexpr int kZel20SystemType = 3;

struct LineSessionCase {
  const char* name;
  int speed_index;  // into the port's speed table
  bool download;
  bool slow;        // runs only on request
};

class SerialSessionAtLineSpeed : public SerialZmodemSessionTest, public ::testing::WithParamInterface<LineSessionCase> {
 protected:
  void SetUp() override {
    SerialZmodemSessionTest::SetUp();
    const LineSessionCase& p = GetParam();
    if (!testing_support::kTimingIsFaithful) GTEST_SKIP() << "real-time line sessions need a build that keeps time";
    if (p.slow && std::getenv("ZEL_SLOW_LINE_SESSIONS") == nullptr) GTEST_SKIP() << "set ZEL_SLOW_LINE_SESSIONS to run";
    platform::SetProtocolSpeedUp(1);  // the line runs in real time: so do our waits and the exchange's
    sim::LineSettings settings;
    settings.bits_per_second = BaudRateTable[p.speed_index];
    line_ = std::make_unique<sim::LineEmulator>(settings);
    profile_.WriteString("COMConfiguration", "COM1", line_->Path(sim::LineEnd::kA));
    profile_.Write(settings::kSystemType, kZel20SystemType);
    profile_.Write(settings::kBaudRate, p.speed_index);
    g_nBaudIndex = p.speed_index;
  }
  void TearDown() override {
    exchange_.reset();
    line_.reset();
    SerialZmodemSessionTest::TearDown();
  }

  std::unique_ptr<sim::LineEmulator> line_;
};

TEST_P(SerialSessionAtLineSpeed, MovesTheWholeBlockByteForByte) {
  const LineSessionCase& p = GetParam();
  const std::string version = "QT66P-A1.00";
  if (p.download) {
    Download();
    std::ofstream(db_file_) << "the user's previous database";
  } else {
    Upload();
    harness::WriteDatabaseFile(db_file_, version, kZel20Block);
  }
  sim::Script script = LrzszExchange(version);
  script.data_phase = sim::LrzszDataPhase(
      (dir_ / "exchange").string(), lrzsz_,
      [](std::uint32_t address, std::uint32_t size) {
        sim::Bytes block(size);
        for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>((address + i) * 13 ^ (i >> 8));
        return block;
      },
      300);
  exchange_ = std::make_unique<sim::SimulatedExchange>(line_->OpenEnd(sim::LineEnd::kB), script);
  exchange_->Start();
  const auto started = std::chrono::steady_clock::now();

  RunSession();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double line_seconds = kZel20Block * 10.0 / BaudRateTable[p.speed_index];
  std::printf("[line session] %s at %d bit/s: %.1f s for a block that needs %.1f s of the line (%.3f)\n",
              p.download ? "download" : "upload", BaudRateTable[p.speed_index], seconds, line_seconds,
              line_seconds / seconds);
  EXPECT_TRUE(g_bDataSuccess.load());
  EXPECT_THAT(status_.Transcript(), ::testing::Contains("Sending data...Success"));
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  if (p.download) {
    ASSERT_EQ(file.size(), 176u + kZel20Block);
    bool same = true;
    for (std::uint32_t i = 0; i < kZel20Block && same; ++i) {
      same = file[176 + i] == static_cast<std::uint8_t>((0x01000000u + i) * 13 ^ (i >> 8));
    }
    EXPECT_TRUE(same) << "the block arrived byte for byte";
  } else {
    std::lock_guard guard(lrzsz_->lock);
    ASSERT_EQ(lrzsz_->uploaded_blocks.size(), 1u);
    EXPECT_TRUE(lrzsz_->uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()))
        << "the block arrived byte for byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialSessionAtLineSpeed,
                         ::testing::Values(LineSessionCase{"Upload_57600", 6, false, false},
                                           LineSessionCase{"Download_57600", 6, true, false},
                                           LineSessionCase{"Upload_19200", 4, false, true},
                                           LineSessionCase{"Download_19200", 4, true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace serial_zmodem_session_test
