// The soak: many whole sessions in a row in one process, as a long day of a technician's work
// brings them, against the simulated exchange: dbferry's uploads and downloads and swlift's
// upgrades over TCP (ZMODEM and FAST taking turns), then sessions over a noisy serial cable whose
// bit errors the data phase must retry through. Every session must succeed and its data arrive
// whole, and between an early session and the last the process may not gain a descriptor or a
// thread, nor more allocated and resident memory than small bounds. The figures are printed.
//
// Sanitizer builds run fewer sessions (their time is several times slower) and leave the memory
// bounds out: their allocator holds freed memory back on purpose, and their leak check covers what
// the bounds stand for. ZEL_SOAK_SESSIONS sets the number of TCP sessions for a longer soak by hand.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "session_test_base.h"
#include "sim/build_kind.h"
#include "sim/fast_data_phase.h"
#include "sim/line_emulator.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/rcu_sim.h"
#include "sim/tcp_exchange.h"

namespace soak_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- what the process holds ---

struct Figures {
  int descriptors = 0;
  int threads = 0;
  long resident_kib = 0;
  long heap_kib = 0;  // what the allocator has handed out and not had back
};

int EntriesOf(const char* folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

Figures Measure() {
  // Free pages the allocator still keeps go back first: what stays resident is what is in use
  // (and the allocator's fragments), not which session's buffers were freed last.
  ::malloc_trim(0);
  Figures figures;
  figures.descriptors = EntriesOf("/proc/self/fd");
  figures.threads = EntriesOf("/proc/self/task");
  long total_pages = 0;
  long resident_pages = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> total_pages >> resident_pages;
  figures.resident_kib = resident_pages * (::sysconf(_SC_PAGESIZE) / 1024);
  const struct mallinfo2 heap = ::mallinfo2();
  figures.heap_kib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  return figures;
}

// The simulated exchange's thread of a connection, a peer process's pipes and a transfer thread
// end a moment after the session has reported. The mark is the least the process holds over half
// a second; the last figures are taken once they are no higher than the mark's (or as they are
// after a few seconds).
Figures MeasureMark() {
  Figures least = Measure();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Figures now = Measure();
    least.descriptors = std::min(least.descriptors, now.descriptors);
    least.threads = std::min(least.threads, now.threads);
    least.resident_kib = now.resident_kib;
    least.heap_kib = now.heap_kib;
  }
  return least;
}

Figures MeasureSettled(const Figures& mark) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  Figures figures = Measure();
  while ((figures.descriptors > mark.descriptors || figures.threads > mark.threads) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    figures = Measure();
  }
  return figures;
}

// What the last session may hold beyond the early one. The allocator's count of what is handed
// out is the sharp figure: every buffer a session allocates (a block of 512 KiB at the least for a
// data phase, the frame and socket buffers of several KiB, a transfer's state) leaked once a
// session would add more than this over the sessions between the marks; below it stays the test's
// own bookkeeping (a peer's exit code a session). Resident memory moves by a few MiB either way
// without a trend (over 150 sessions as well): ended threads' stacks are kept for reuse with
// their pages, and freed pieces sit between those still used. Its bound still catches a leaked
// block a session (20 MiB over forty sessions) or any steady growth of a few hundred KiB.
constexpr long kAllocatedGrowthBoundKib = 64;
constexpr long kResidentGrowthBoundKib = 4096;

struct SoakCounts {
  int sessions;
  int mark;  // the early session after which the figures are taken first
};

SoakCounts TcpCounts() {
  if (const char* text = std::getenv("ZEL_SOAK_SESSIONS")) {
    const int sessions = std::max(std::atoi(text), 2);
    return {sessions, std::max(sessions / 5, 1)};
  }
  return testing_support::kTimingIsFaithful ? SoakCounts{50, 10} : SoakCounts{10, 3};
}

SoakCounts SerialCounts() { return testing_support::kTimingIsFaithful ? SoakCounts{10, 3} : SoakCounts{5, 2}; }

constexpr char kZel20Version[] = "QT66P-A1.00";   // FAST on TCP
constexpr char kZel300Version[] = "QT30P-A1.00";  // ZMODEM ('A')
constexpr char kZel100Version[] = "QT90P-B1.00";  // ZMODEM ('B')
constexpr int kZel20 = 3;
constexpr int kZel300 = 0;
constexpr int kDbferryZel100 = 2;  // dbferry's numbering
constexpr std::uint32_t kZel100Block = 0x90000;
constexpr std::uint32_t kZel100Address = 0x10000000;
constexpr std::uint32_t kZel20Block = 0x80000;
constexpr std::uint32_t kZel20Address = 0x01000000;
constexpr char kConsolePassword[] = "kvmtrz";

class SoakTest : public harness::SessionTestBase {
 protected:
  // dbferry's protocol time runs twice as fast as in the other session tests, so that fifty
  // sessions (an upload's pacing included) fit a test run: it asks the exchange nothing once the
  // data have moved, and the peers still answer well within the waits. Sanitizer builds, slower in
  // every step, keep the usual speed.
  void SpeedUpForTheSoak() { platform::SetProtocolSpeedUp(testing_support::kTimingIsFaithful ? 2 * kSpeedUp : kSpeedUp); }

  void TearDown() override {
    exchanges_.clear();
    line_exchange_.reset();
    line_.reset();
    TearDownSession();
  }

  // Runs the sessions one after another; each must pass its own checks. The figures after the
  // mark's session and after the last are printed and compared.
  void Soak(const char* name, SoakCounts counts, const std::function<void(int)>& session) {
    Figures at_mark;
    const auto started = Clock::now();
    for (int i = 1; i <= counts.sessions; ++i) {
      SCOPED_TRACE("session " + std::to_string(i));
      status_.Clear();
      host_.Reset();
      host_.UseRealTransfers(true);
      g_nSessionResult = -1;
      g_bDataSuccess = false;
      session(i);
      if (HasFailure()) {
        // The first failing session tells (the rest would repeat it): its status lines show where.
        for (const std::string& line : status_.Transcript()) std::printf("  | %s\n", line.c_str());
        return;
      }
      if (i == counts.mark) at_mark = MeasureMark();
    }
    const Figures at_end = MeasureSettled(at_mark);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("[soak] %s: %d sessions in %.1f s; after session %d / %d: %d / %d descriptors, %d / %d threads, "
                "%ld / %ld KiB resident (%+ld KiB), %ld / %ld KiB allocated (%+ld KiB)\n",
                name, counts.sessions, seconds, counts.mark, counts.sessions, at_mark.descriptors, at_end.descriptors,
                at_mark.threads, at_end.threads, at_mark.resident_kib, at_end.resident_kib,
                at_end.resident_kib - at_mark.resident_kib, at_mark.heap_kib, at_end.heap_kib,
                at_end.heap_kib - at_mark.heap_kib);
    EXPECT_LE(at_end.descriptors, at_mark.descriptors) << "descriptors grew";
    EXPECT_LE(at_end.threads, at_mark.threads) << "threads grew";
    if (testing_support::kTimingIsFaithful) {
      EXPECT_LE(at_end.heap_kib - at_mark.heap_kib, kAllocatedGrowthBoundKib) << "allocated memory grew";
      EXPECT_LE(at_end.resident_kib - at_mark.resident_kib, kResidentGrowthBoundKib) << "resident memory grew";
    }
  }

  // Another test process may take the address between its draw and the bind: then another one.
  sim::TcpExchange& StartTcpExchange(const sim::Script& script) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto exchange = std::make_unique<sim::TcpExchange>(sim::UniqueLoopbackAddress(), script);
      if (exchange->Listening()) {
        exchanges_.push_back(std::move(exchange));
        return *exchanges_.back();
      }
    }
    ADD_FAILURE() << "the exchange could not listen";
    throw std::runtime_error("no exchange");
  }

  sim::Script BaseScript(const std::string& version, bool console) const {
    sim::Script script;
    script.console_login = console;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = version;
    return script;
  }

  // The exchange has seen the PC close the connection: its record of the session is whole.
  static void AwaitTheClose(const sim::TcpExchange& exchange) {
    EXPECT_TRUE(exchange.WaitFor([](const sim::Record& r) { return r.link_lost; }, std::chrono::seconds(10)))
        << "the PC closed the connection";
  }

  void ExpectUploaded(std::vector<sim::Bytes>& received, std::mutex& lock) {
    const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
    std::lock_guard guard(lock);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end())) << "the block arrived whole";
    received.clear();  // the record would otherwise grow by a block a session
  }

  void ExpectSessionSucceeded() const {
    EXPECT_TRUE(g_bDataSuccess.load());
    EXPECT_TRUE(host_.Finished());
  }

  std::shared_ptr<sim::LrzszRecord> lrzsz_ = std::make_shared<sim::LrzszRecord>();
  std::shared_ptr<sim::FastRecord> fast_ = std::make_shared<sim::FastRecord>();
  std::vector<std::unique_ptr<sim::TcpExchange>> exchanges_;
  std::unique_ptr<sim::LineEmulator> line_;
  std::unique_ptr<sim::SimulatedExchange> line_exchange_;
};

sim::Bytes NoBlock(std::uint32_t, std::uint32_t) { return {}; }

// --- dbferry over TCP ---

// Uploads and downloads take turns, and so do a ZEL-20 (FAST on its data connection) and a
// ZEL-100 (ZMODEM on the session's connection), each exchange at an address of its own.
TEST_F(SoakTest, DbferryOverTcpUploadsAndDownloadsInARow) {
  SetUpSession("soak_dbferry", "12181000", 1);
  SpeedUpForTheSoak();
  sim::Script fast_script = BaseScript(kZel20Version, false);
  fast_script.data_phase = sim::FastDataPhase(fast_, harness::ExchangeBlock);
  sim::TcpExchange& fast_exchange = StartTcpExchange(fast_script);
  sim::Script zmodem_script = BaseScript(kZel100Version, false);
  zmodem_script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, harness::ExchangeBlock);
  sim::TcpExchange& zmodem_exchange = StartTcpExchange(zmodem_script);

  Soak("dbferry over TCP", TcpCounts(), [&](int i) {
    const bool upload = i % 2 == 1;
    const bool fast = (i - 1) / 2 % 2 == 0;
    sim::TcpExchange& exchange = fast ? fast_exchange : zmodem_exchange;
    g_strRemoteAddress = exchange.Address();
    profile_.Write(settings::kSystemType, fast ? kZel20 : kDbferryZel100);
    profile_.Write(settings::kUpDownSelect, upload ? 0 : 1);
    const std::uint32_t block = fast ? kZel20Block : kZel100Block;
    if (upload) {
      harness::WriteDatabaseFile(db_file_, fast ? kZel20Version : kZel100Version, block);
    } else {
      testfiles::WriteFileBytes(db_file_, harness::kUsersOldFile);
    }

    RunSession();

    ExpectSessionSucceeded();
    AwaitTheClose(exchange);
    if (upload && fast) ExpectUploaded(fast_->uploaded_blocks, fast_->lock);
    if (upload && !fast) ExpectUploaded(lrzsz_->uploaded_blocks, lrzsz_->lock);
    if (!upload) harness::ExpectFileHoldsTheExchangesBlock(db_file_, fast ? kZel20Address : kZel100Address, block);
  });
}

// --- swlift over TCP ---

// The image of a ZEL-300 goes by ZMODEM, a ZEL-20's by FAST; they take turns. The exchange
// verifies each image's checksum against what it received before the flash-up is asked for.
TEST_F(SoakTest, SwliftOverTcpUpgradesInARow) {
  constexpr std::size_t kImageSize = 64 * 1024 + 1;
  SetUpUpgrade("soak_swlift", "12181100", 1, kZel300, "30A1.BIN", kImageSize);
  // At the usual speed: the exchange answers the verification that follows the image only once
  // its rz has ended, which our "OO" after rz's ZFIN does; a wait for that ZFIN cut shorter still
  // would send it too early now and then, and rz would hold the line for thirty seconds.
  profile_.Write(settings::kConsolePassword, kConsolePassword);
  const fs::path zmodem_image = db_file_;
  const fs::path fast_image = dir_ / "AB66.BIN";
  harness::WriteSoftwareImage(fast_image, kImageSize + 1000);
  sim::Script fast_script = BaseScript(kZel20Version, false);
  fast_script.data_phase = sim::FastDataPhase(fast_, NoBlock);
  sim::TcpExchange& fast_exchange = StartTcpExchange(fast_script);
  sim::Script zmodem_script = BaseScript(kZel300Version, false);
  zmodem_script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, NoBlock);
  sim::TcpExchange& zmodem_exchange = StartTcpExchange(zmodem_script);

  Soak("swlift over TCP", TcpCounts(), [&](int i) {
    const bool fast = i % 2 == 0;
    sim::TcpExchange& exchange = fast ? fast_exchange : zmodem_exchange;
    g_strRemoteAddress = exchange.Address();
    profile_.Write(settings::kSystemType, fast ? kZel20 : kZel300);
    db_file_ = fast ? fast_image : zmodem_image;
    g_strDBFilePath = db_file_.string();

    RunSession(UpgradeSessions());

    ExpectSessionSucceeded();
    AwaitTheClose(exchange);
    const sim::Record record = exchange.Record();
    const std::vector<std::uint8_t> image = harness::ReadFile(db_file_);
    ASSERT_EQ(record.images.size(), 1u);
    EXPECT_TRUE(record.images[0] == image) << "the image arrived whole";
    EXPECT_EQ(record.flash_ups, 1);
    std::scoped_lock guard(fast_->lock, lrzsz_->lock);
    fast_->uploaded_blocks.clear();
    lrzsz_->uploaded_blocks.clear();
  });
}

// --- a noisy serial cable ---

// A cable that hits about one byte in 40000 each way, from the first byte on: a few hits per data
// phase, each a bad CRC or a lost byte the receiver must ask again for, and now and then a request
// of the negotiation to send again. lrzsz at the exchange's end waits two seconds for what a hit
// swallowed. Both programs' ZMODEM runs through it: dbferry's receiver (downloads) and sender
// (uploads), swlift's sender (upgrades). An upload is paced at the port's 57600 bit/s, so a
// database's block of 512 KiB takes a while even sped up: ten sessions of each program.
class NoisyCableSoak : public SoakTest {
 protected:
  static constexpr double kNoiseRate = 1.0 / 40000;
  static constexpr int kPeerTimeoutTenths = 20;

  void SetUpCable() {
    profile_.Write(settings::kConsolePassword, kConsolePassword);
    g_nPortIndex = 0;
    g_nBaudIndex = 6;
  }

  // One session of the program on a new cable with the exchange at its far end; the exchange's
  // record once the session has ended.
  sim::Record RunOnANoisyCable(int seed, sim::Script script, const SessionEntries& sessions) {
    sim::LineSettings settings;
    settings.noise_rate = kNoiseRate;
    settings.noise_seed = static_cast<std::uint64_t>(seed);
    line_ = std::make_unique<sim::LineEmulator>(settings);
    profile_.WriteString("COMConfiguration", "COM1", line_->Path(sim::LineEnd::kA));
    script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_,
                                            harness::ExchangeBlock, kPeerTimeoutTenths);
    line_exchange_ = std::make_unique<sim::SimulatedExchange>(line_->OpenEnd(sim::LineEnd::kB), script);
    line_exchange_->Start();

    RunSession(sessions);

    line_->Stop();
    noise_hits_ += static_cast<long>(line_->Dropped() + line_->Flipped());
    line_exchange_->Stop();
    const sim::Record record = line_exchange_->Record();
    line_exchange_.reset();
    line_.reset();
    return record;
  }

  void TearDown() override {
    std::printf("[soak] the noise hit %ld bytes in all\n", noise_hits_);
    SoakTest::TearDown();
  }

  long noise_hits_ = 0;
};

TEST_F(NoisyCableSoak, DbferryUploadsAndDownloadsInARow) {
  SetUpSession("soak_serial", "12181200", 2);
  SpeedUpForTheSoak();
  SetUpCable();
  profile_.Write(settings::kSystemType, kZel20);

  Soak("dbferry over a noisy serial cable", SerialCounts(), [&](int i) {
    const bool upload = i % 2 == 1;
    profile_.Write(settings::kUpDownSelect, upload ? 0 : 1);
    if (upload) {
      harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block);
    } else {
      testfiles::WriteFileBytes(db_file_, harness::kUsersOldFile);
    }

    (void)RunOnANoisyCable(i, BaseScript(kZel20Version, true), DatabaseSessions());

    ExpectSessionSucceeded();
    if (upload) ExpectUploaded(lrzsz_->uploaded_blocks, lrzsz_->lock);
    if (!upload) harness::ExpectFileHoldsTheExchangesBlock(db_file_, kZel20Address, kZel20Block);
  });
}

TEST_F(NoisyCableSoak, SwliftUpgradesInARow) {
  SetUpUpgrade("soak_serial_swlift", "12181300", 2, kZel300, "30A1.BIN", 64 * 1024 + 1);
  // The verification follows the image at once, and the exchange answers it only once its rz has
  // ended. rz ends when our "OO" comes after its ZFIN; sent before it (our wait for that ZFIN ran
  // out first), rz waits thirty seconds for it. Our waits run on protocol time, rz's answers come
  // through the cable's relay, a thread of this process that a sanitizer slows down, and a busy
  // machine slows down further: such a build gives those answers seconds of real time.
  platform::SetProtocolSpeedUp(testing_support::kTimingIsFaithful ? kSpeedUp : kSpeedUp / 10);
  SetUpCable();
  const std::vector<std::uint8_t> image = harness::ReadFile(db_file_);

  Soak("swlift over a noisy serial cable", SerialCounts(), [&](int i) {
    const sim::Record record = RunOnANoisyCable(100 + i, BaseScript(kZel300Version, true), UpgradeSessions());

    ExpectSessionSucceeded();
    ASSERT_FALSE(record.images.empty());
    EXPECT_TRUE(record.images.back() == image) << "the image arrived whole";
    EXPECT_EQ(record.flash_ups, 1);
    std::lock_guard guard(lrzsz_->lock);
    lrzsz_->uploaded_blocks.clear();
  });
}

}  // namespace soak_test
