// Our ZMODEM over a noisy serial line. A relay between two pseudo-terminals stands in for the
// cable: it copies the bytes both ways and, at a set rate per byte, flips bits of a byte or drops
// it. lrzsz (rz, sz) is the other party. Whatever the noise does, a transfer either delivers the
// block byte for byte and our side reports success, or our side reports a failure: never success
// with wrong data. How many transfers came through whole is printed at the end.
//
// The noise of each direction comes from a fixed seed, but which bytes it hits also depends on how
// far a sender has run ahead when the receiver asks for data again, so the count of whole
// transfers may differ a little between runs. The property checked does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <thread>

#include "common/test_folder.h"
#include "engine/core/trace_file.h"
#include "engine/session/session_state.h"
#include "engine/transfer/file_transfer_controller.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/unique_fd.h"
#include "sim/child_process.h"
#include "serial_transfer_settings.h"
#include "sim/pty_pair.h"

namespace {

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

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> data(size);
  std::mt19937 random(seed);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

// The noise of one direction of the line: per byte, with the given probability, the byte is hit;
// half the hits drop it, the other half flip one to eight of its bits.
class LineNoise {
 public:
  LineNoise(double rate, std::uint64_t seed)
      : threshold_(static_cast<std::uint64_t>(rate * 18446744073709551616.0)), random_(seed) {}

  // Appends what arrives at the far end when bytes are sent.
  void Pass(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t byte : bytes) {
      if (threshold_ == 0 || random_() >= threshold_) {
        out.push_back(byte);
        continue;
      }
      const std::uint64_t hit = random_();
      if ((hit & 1) != 0) {
        ++dropped_;
        continue;
      }
      // A non-zero mask of bits to flip.
      out.push_back(static_cast<std::uint8_t>(byte ^ (1 + (hit >> 8) % 255)));
      ++flipped_;
    }
  }

  [[nodiscard]] std::uint64_t Dropped() const { return dropped_; }
  [[nodiscard]] std::uint64_t Flipped() const { return flipped_; }

 private:
  std::uint64_t threshold_;
  std::mt19937_64 random_;
  std::uint64_t dropped_ = 0;
  std::uint64_t flipped_ = 0;
};

// NoisyLine: a relay thread between two descriptors (each the end of a pseudo-terminal) that
// copies what one side writes to the other, through the noise of its direction. A direction reads
// only when what it read before has been written on, so a slow reader holds the writer back as a
// real line would. Stop() wakes the thread through an eventfd and joins it.
//
// Threads: constructor, Stop and the destructor on the owner's thread; the counts once stopped.
class NoisyLine {
 public:
  NoisyLine(int end_a, int end_b, double rate, std::uint64_t seed)
      : ends_{end_a, end_b}, wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    noise_[0] = std::make_unique<LineNoise>(rate, seed);
    noise_[1] = std::make_unique<LineNoise>(rate, seed ^ 0x9E3779B97F4A7C15ULL);
    for (const int fd : ends_) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~NoisyLine() { Stop(); }
  NoisyLine(const NoisyLine&) = delete;
  NoisyLine& operator=(const NoisyLine&) = delete;

  void Stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
    thread_.join();
  }

  // Bytes dropped and flipped in both directions.
  [[nodiscard]] std::uint64_t Dropped() const { return noise_[0]->Dropped() + noise_[1]->Dropped(); }
  [[nodiscard]] std::uint64_t Flipped() const { return noise_[0]->Flipped() + noise_[1]->Flipped(); }
  [[nodiscard]] std::uint64_t Carried() const { return carried_; }

 private:
  // Direction d reads ends_[d] and writes ends_[1 - d].
  struct Direction {
    std::vector<std::uint8_t> pending;
    std::size_t written = 0;
    bool source_open = true;
    [[nodiscard]] bool Idle() const { return written == pending.size(); }
  };

  void Run() {
    std::array<Direction, 2> dirs;
    std::array<std::uint8_t, 4096> chunk{};
    while (true) {
      std::array<pollfd, 3> fds{};
      for (int d = 0; d < 2; ++d) {
        fds[static_cast<std::size_t>(d)].fd = ends_[static_cast<std::size_t>(d)];
        fds[static_cast<std::size_t>(d)].events = 0;
      }
      for (std::size_t d = 0; d < 2; ++d) {
        if (dirs[d].Idle() && dirs[d].source_open) fds[d].events |= POLLIN;
        if (!dirs[d].Idle()) fds[1 - d].events |= POLLOUT;
      }
      fds[2] = {wake_.Get(), POLLIN, 0};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[2].revents & POLLIN) != 0) return;
      for (std::size_t d = 0; d < 2; ++d) {
        Direction& dir = dirs[d];
        const short ready_in = fds[d].revents;
        if (dir.Idle() && dir.source_open && (ready_in & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const ssize_t n = ::read(ends_[d], chunk.data(), chunk.size());
          if (n > 0) {
            dir.pending.clear();
            dir.written = 0;
            noise_[d]->Pass(std::span(chunk.data(), static_cast<std::size_t>(n)), dir.pending);
            carried_ += static_cast<std::uint64_t>(n);
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            dir.source_open = false;  // that end is gone; the other direction may still run
          }
        }
        if (!dir.Idle()) {
          const ssize_t n = ::write(ends_[1 - d], dir.pending.data() + dir.written, dir.pending.size() - dir.written);
          if (n > 0) {
            dir.written += static_cast<std::size_t>(n);
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            dir.written = dir.pending.size();  // nobody to take it
          }
        }
      }
    }
  }

  std::array<int, 2> ends_;
  platform::UniqueFd wake_;
  std::array<std::unique_ptr<LineNoise>, 2> noise_;
  std::uint64_t carried_ = 0;  // written by the relay thread only, read after Stop
  std::thread thread_;
};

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

    // Our side on the master of one pseudo-terminal, the peer on the slave of another; the relay
    // holds the two ends between.
    ours_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    theirs_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    relay_our_end_.Reset(::open(ours_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    peer_line_.Reset(::open(theirs_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(relay_our_end_.Valid());
    ASSERT_TRUE(peer_line_.Valid());
    // Our serial port is opened non-blocking, and the link's write time-out relies on it: a line
    // that takes nothing more (the peer has gone) fails the write instead of blocking it for good.
    const int flags = ::fcntl(ours_->MasterFd(), F_GETFL);
    ASSERT_EQ(::fcntl(ours_->MasterFd(), F_SETFL, flags | O_NONBLOCK), 0);
  }

  void TearDown() override {
    line_.reset();
    relay_our_end_.Reset();
    peer_line_.Reset();
    platform::SetProtocolSpeedUp(1.0);
    platform::InstallProfile(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }

  void StartLine() {
    line_ = std::make_unique<NoisyLine>(relay_our_end_.Get(), theirs_->MasterFd(), GetParam().rate, GetParam().seed);
  }

  TransferRequest Request(TransferDirection direction, const fs::path& path) const {
    TransferRequest request;
    request.direction = direction;
    request.link_code = LINK_SERIAL;
    request.comm_handle = ours_->MasterFd();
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
  std::unique_ptr<sim::PtyPair> ours_;
  std::unique_ptr<sim::PtyPair> theirs_;
  platform::UniqueFd relay_our_end_;
  platform::UniqueFd peer_line_;
  std::unique_ptr<NoisyLine> line_;

  static inline int cases_ = 0;
  static inline int whole_ = 0;
  static inline int failed_ = 0;
  static inline int cancelled_ = 0;
};

TEST_P(NoisyLineTest, SuccessMeansTheBlockArrivedWhole) {
  const NoisyCase& c = GetParam();
  const std::vector<std::uint8_t> block = RandomBytes(c.size, static_cast<unsigned>(c.seed) + 5);
  const fs::path ours = dir_ / "site.usr";
  StartLine();

  if (c.side == OurSide::kSender) {
    // The block stands in a database file behind its header and before other data.
    std::vector<std::uint8_t> file(kHeaderBytes + c.size + kTrailerBytes, 0x55);
    std::fill_n(file.begin(), kHeaderBytes, 0xAA);
    std::copy(block.begin(), block.end(), file.begin() + kHeaderBytes);
    WriteAll(ours, file);
    ChildProcess rz({"rz", "--binary", "--overwrite", "-t", kPeerTimeoutTenths}, (dir_ / "peer").string(),
                    peer_line_.Get(), (dir_ / "rz.log").string());
    const Outcome outcome = RunBeside(Request(TransferDirection::kSend, ours), rz);
    Judge(outcome, ReadAll(dir_ / "peer" / "site.usr") == block);
    // Sending never touches our own file.
    EXPECT_EQ(ReadAll(ours), file);
    return;
  }

  WriteAll(dir_ / "peer" / "block.bin", block);
  const std::vector<std::uint8_t> before(kHeaderBytes + c.size + kTrailerBytes, 0xAA);
  WriteAll(ours, before);
  // The exchange sends with ZSINIT and every control character escaped.
  ChildProcess sz({"sz", "-e", "--binary", "-t", kPeerTimeoutTenths, "block.bin"}, (dir_ / "peer").string(),
                  peer_line_.Get(), (dir_ / "sz.log").string());
  const Outcome outcome = RunBeside(Request(TransferDirection::kReceive, ours), sz);
  const std::vector<std::uint8_t> after = ReadAll(ours);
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

}  // namespace
