// Our ZMODEM over a noisy serial line. The line emulator stands in for the cable: it carries the
// bytes both ways and, at a set rate per byte, flips bits of a byte or drops it. lrzsz (rz, sz) is the other party. Whatever the noise does, a transfer either delivers the
// block byte for byte and our side reports success, or our side reports a failure: never success
// with wrong data. How many transfers came through whole is printed at the end.
//
// The noise of each direction comes from a fixed seed, but which bytes it hits also depends on how
// far a sender has run ahead when the receiver asks for data again, so the count of whole
// transfers may differ a little between runs. The property checked does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "logging/trace_file.h"
#include "engine/session/session_state.h"
#include "engine/transfer/file_transfer_controller.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/unique_fd.h"
#include "sim/child_process.h"
#include "serial_transfer_settings.h"
#include "sim/line_emulator.h"

namespace noisy_line_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;

// Our time-outs run this much faster than real time; rz and sz keep their own (real) ones.
constexpr double kSpeedUp = 10.0;
// rz's and sz's time-out, in tenths of a second.
constexpr const char* kPeerTimeoutTenths = "20";
// No transfer may take longer than this; our side is cancelled then.
constexpr auto kCaseBound = std::chrono::seconds(15);
// Once one party has ended, the other gets this long to end by itself.
constexpr auto kOtherPartyGrace = std::chrono::seconds(6);

constexpr std::size_t kHeaderBytes = 176;
constexpr std::size_t kTrailerBytes = 300;

using testfiles::RandomBytes;
using testfiles::ReadFileBytes;
using testfiles::WriteFileBytes;

// True once the child has ended; it stays waitable, so its owner still reaps it.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

struct Outcome {
  int code = kTransferGaveUp;
  bool cancelled = false;
  int retries = 0;
  double seconds = 0;
};

// Runs our side of one transfer beside the peer, and ends both within the bounds: our side is
// cancelled when it outlasts the peer by the grace or the case by its bound; the peer is killed
// when it outlasts our side by the grace.
Outcome RunBeside(const TransferRequest& request, ChildProcess& peer) {
  const auto start = Clock::now();
  Outcome outcome;
  FileTransferController controller(request);
  controller.Start();
  std::optional<Clock::time_point> peer_ended;
  while (!controller.WaitFinished(std::chrono::milliseconds(20))) {
    const auto now = Clock::now();
    if (!peer_ended && HasEnded(peer.Pid())) peer_ended = now;
    if ((peer_ended && now - *peer_ended > kOtherPartyGrace) || now - start > kCaseBound) {
      outcome.cancelled = controller.Cancel();
      break;
    }
  }
  const TransferResult result = controller.Result();
  outcome.code = result.result_code;
  outcome.retries = result.total_retries;
  (void)peer.Wait(kOtherPartyGrace);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome;
}

enum class OurSide { kSender, kReceiver };

struct NoisyCase {
  OurSide side;
  double rate;
  std::size_t size;
  std::uint64_t seed;
};

std::string NameOf(const NoisyCase& c) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", c.rate);
  std::string name = std::string(c.side == OurSide::kSender ? "OurSenderToRz" : "SzToOurReceiver") + "_rate_" + rate +
                     "_size_" + std::to_string(c.size) + "_seed_" + std::to_string(c.seed);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
  }
  return name;
}

std::string CaseName(const ::testing::TestParamInfo<NoisyCase>& info) { return NameOf(info.param); }

// How GoogleTest shows a case's parameter.
void PrintTo(const NoisyCase& c, std::ostream* os) { *os << NameOf(c); }

class NoisyLineTest : public ::testing::TestWithParam<NoisyCase> {
 protected:
  static void TearDownTestSuite() {
    std::printf("[noisy line] %d of %d transfers arrived whole; %d failed and said so (%d cancelled after the bound)\n",
                whole_, cases_, failed_, cancelled_);
  }

  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("noisy");
    fs::create_directories(dir_ / "peer");
    UseSerialTransferSettings(profile_);
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetTraceLocation(dir_.string(), "noisy");

    // Our side and the peer at the two ends of the line; the line starts carrying at once, but
    // neither side writes before its transfer starts.
    sim::LineSettings settings;
    settings.noise_rate = GetParam().rate;
    settings.noise_seed = GetParam().seed;
    line_ = std::make_unique<sim::LineEmulator>(settings);
    // Our line reads and writes without blocking, and the link's write time-out relies on it: a
    // line that takes nothing more (the peer has gone) fails the write instead of blocking it.
    ASSERT_TRUE(our_line_.OpenOn(line_->OpenEnd(sim::LineEnd::kA)));
    peer_line_ = line_->OpenEnd(sim::LineEnd::kB);
    ASSERT_TRUE(peer_line_.Valid());
  }

  void TearDown() override {
    our_line_.Close();
    line_.reset();
    peer_line_.Reset();
    platform::SetProtocolSpeedUp(1.0);
    platform::InstallProfile(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }

  TransferRequest Request(TransferDirection direction, const fs::path& path) {
    TransferRequest request = RequestOn(our_line_, direction);
    request.path = path.string();
    request.block_offset = kHeaderBytes;
    request.block_size = static_cast<std::uint32_t>(GetParam().size);
    return request;
  }

  // Counts the outcome and checks the property: success means the block arrived whole.
  void Judge(const Outcome& outcome, bool arrived_whole) {
    line_->Stop();
    ++cases_;
    if (outcome.code == kTransferOk) {
      EXPECT_TRUE(arrived_whole) << "our side reported success, but the block differs";
      if (arrived_whole) ++whole_;
    } else {
      ++failed_;
      if (outcome.cancelled) ++cancelled_;
    }
    std::printf("[noisy line] %s: result %d%s, %d retries, %.2f s; line carried %llu bytes, dropped %llu, flipped %llu\n",
                NameOf(GetParam()).c_str(), outcome.code, outcome.cancelled ? " (cancelled)" : "", outcome.retries,
                outcome.seconds, static_cast<unsigned long long>(line_->Carried()),
                static_cast<unsigned long long>(line_->Dropped()), static_cast<unsigned long long>(line_->Flipped()));
    EXPECT_LT(outcome.seconds, 30.0);
  }

  fs::path dir_;
  platform::MemoryProfileStore profile_;
  std::unique_ptr<sim::LineEmulator> line_;
  SerialLine our_line_;
  platform::UniqueFd peer_line_;

  static inline int cases_ = 0;
  static inline int whole_ = 0;
  static inline int failed_ = 0;
  static inline int cancelled_ = 0;
};

TEST_P(NoisyLineTest, SuccessMeansTheBlockArrivedWhole) {
  const NoisyCase& c = GetParam();
  const std::vector<std::uint8_t> block = RandomBytes(c.size, static_cast<unsigned>(c.seed) + 5);
  const fs::path ours = dir_ / "site.usr";

  if (c.side == OurSide::kSender) {
    // The block stands in a database file behind its header and before other data.
    std::vector<std::uint8_t> file(kHeaderBytes + c.size + kTrailerBytes, 0x55);
    std::fill_n(file.begin(), kHeaderBytes, 0xAA);
    std::copy(block.begin(), block.end(), file.begin() + kHeaderBytes);
    WriteFileBytes(ours, file);
    ChildProcess rz({"rz", "--binary", "--overwrite", "-t", kPeerTimeoutTenths}, (dir_ / "peer").string(),
                    peer_line_.Get(), (dir_ / "rz.log").string());
    const Outcome outcome = RunBeside(Request(TransferDirection::kSend, ours), rz);
    Judge(outcome, ReadFileBytes(dir_ / "peer" / "site.usr") == block);
    // Sending never touches our own file.
    EXPECT_EQ(ReadFileBytes(ours), file);
    return;
  }

  WriteFileBytes(dir_ / "peer" / "block.bin", block);
  const std::vector<std::uint8_t> before(kHeaderBytes + c.size + kTrailerBytes, 0xAA);
  WriteFileBytes(ours, before);
  // The exchange sends with ZSINIT and every control character escaped.
  ChildProcess sz({"sz", "-e", "--binary", "-t", kPeerTimeoutTenths, "block.bin"}, (dir_ / "peer").string(),
                  peer_line_.Get(), (dir_ / "sz.log").string());
  const Outcome outcome = RunBeside(Request(TransferDirection::kReceive, ours), sz);
  const std::vector<std::uint8_t> after = ReadFileBytes(ours);
  ASSERT_EQ(after.size(), before.size());
  const bool whole = std::equal(block.begin(), block.end(), after.begin() + static_cast<long>(kHeaderBytes));
  Judge(outcome, whole);
  // Whatever happened on the line, nothing outside the block was written.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<long>(kHeaderBytes), before.begin()));
  EXPECT_TRUE(std::equal(after.end() - static_cast<long>(kTrailerBytes), after.end(), before.end() - static_cast<long>(kTrailerBytes)));
}

// Each side at rising error rates; the heaviest rate is there to see failures reported as such.
std::vector<NoisyCase> Cases() {
  std::vector<NoisyCase> cases;
  for (const OurSide side : {OurSide::kSender, OurSide::kReceiver}) {
    for (const double rate : {0.0, 1e-5, 1e-4, 1e-3, 3e-3}) cases.push_back({side, rate, 100000, 1});
    cases.push_back({side, 1e-4, 100000, 2});
    cases.push_back({side, 1e-3, 5000, 3});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, NoisyLineTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace noisy_line_test
