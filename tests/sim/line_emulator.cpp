#include "sim/line_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/syscall.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 4096;
constexpr int kUnpacedSpeed = 4000000;

speed_t SpeedCode(int bits_per_second) {
  switch (bits_per_second) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 4000000: return B4000000;
    default: return B0;
  }
}

void SetNonBlocking(int fd) { (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

LineNoise::LineNoise(double rate, std::uint64_t seed)
    : threshold_(static_cast<std::uint64_t>(rate * 18446744073709551616.0)), random_(seed) {}

void LineNoise::Pass(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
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

// One direction of the cable: reads the master of its source end, writes the master of the other.
//
// On a paced line a byte leaves no earlier than the line is free and no earlier than it was
// written, and reaches the far end once its ten bits have crossed. When a byte was written is
// known only as "by the time the relay saw it waiting" (its terminal's input count), so the line is
// charged for what it carried and never for idle time: a writer that pauses is charged the pause.
// A relay that wakes late still takes, at once, every seen byte that the line would have carried
// by then, so a busy machine does not slow the line below its rate.
struct LineEmulator::Direction {
  std::vector<std::uint8_t> pending;  // taken off the source, not yet delivered
  std::size_t written = 0;
  bool source_open = true;
  // The moment the line has carried everything taken so far.
  Clock::time_point line_free = Clock::now();
  // Bytes seen waiting at the source and not yet taken, and a moment by which all of them had been
  // written (when the first of them were seen, or, for bytes that joined a queue that kept the
  // line busy past the moment they were seen, that queue's moment).
  std::size_t seen = 0;
  Clock::time_point seen_at{};

  [[nodiscard]] bool Idle() const { return written == pending.size(); }
  // When the line may begin to carry the next seen byte.
  [[nodiscard]] Clock::time_point NextStart() const { return std::max(line_free, seen_at); }
  // How many seen bytes the line has carried by now (at most a chunk).
  [[nodiscard]] std::size_t CrossedBy(Clock::time_point now, std::chrono::nanoseconds byte_time) const {
    const Clock::time_point start = NextStart();
    if (seen == 0 || now < start) return 0;
    return std::min({seen, kChunk, static_cast<std::size_t>((now - start) / byte_time)});
  }
  // Takes note of what waits at the source now.
  void Look(int source, Clock::time_point now, std::chrono::nanoseconds byte_time) {
    int waiting = 0;
    if (::ioctl(source, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    const auto count = static_cast<std::size_t>(waiting);
    if (count <= seen) {
      seen = count;
      return;
    }
    if (seen == 0) {
      seen_at = now;
      seen = count;
    } else if (NextStart() + byte_time * static_cast<long long>(seen) > now) {
      // The bytes seen before hold the line past now: the new ones follow them without a gap.
      seen = count;
    }
    // Otherwise the new ones are seen once the earlier ones are taken, at a later moment: never
    // earlier than they were written.
  }
};

LineEmulator::LineEmulator(const LineSettings& settings)
    : settings_(settings), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
  for (std::size_t i = 0; i < 2; ++i) {
    ptys_[i] = std::make_unique<PtyPair>(PtyPair::Open());
    masters_[i] = ptys_[i]->TakeMaster();
    SetNonBlocking(masters_[i].Get());
  }
  noise_[0] = std::make_unique<LineNoise>(settings.noise_rate, settings.noise_seed);
  noise_[1] = std::make_unique<LineNoise>(settings.noise_rate, settings.noise_seed ^ 0x9E3779B97F4A7C15ULL);
  // A line without a bit rate states the fastest speed a tty can have, which no serial port of
  // ours takes for a real one: nothing waits on a speed model for it.
  SetReportedSpeed(settings.bits_per_second > 0 ? settings.bits_per_second : kUnpacedSpeed);
  thread_ = std::thread([this] { Run(); });
}

LineEmulator::~LineEmulator() { Stop(); }

const std::string& LineEmulator::Path(LineEnd end) const { return ptys_[static_cast<std::size_t>(end)]->SlavePath(); }

platform::UniqueFd LineEmulator::OpenEnd(LineEnd end) const {
  return platform::UniqueFd(platform::RetryAfterSignal(
      [&] { return ::open(Path(end).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }));
}

void LineEmulator::SetReportedSpeed(int bits_per_second) {
  const speed_t code = SpeedCode(bits_per_second);
  if (code == B0) return;
  for (std::size_t i = 0; i < 2; ++i) {
    const platform::UniqueFd end = OpenEnd(static_cast<LineEnd>(i));
    termios settings{};
    if (!end || ::tcgetattr(end.Get(), &settings) != 0) continue;
    (void)::cfsetispeed(&settings, code);
    (void)::cfsetospeed(&settings, code);
    (void)::tcsetattr(end.Get(), TCSANOW, &settings);
  }
}

void LineEmulator::Wake(std::uint64_t reason) { (void)!::write(wake_.Get(), &reason, sizeof reason); }

void LineEmulator::CutNow() { cut_ = true; }

void LineEmulator::HangUp() {
  hang_up_ = true;
  Wake(1);
  const std::lock_guard lock(lifecycle_);
  if (thread_.joinable()) thread_.join();
  for (auto& master : masters_) master.Reset();
  // The pairs' own slaves go too, so that the paths cannot be opened again.
  for (auto& pty : ptys_) pty->DropLink();
}

void LineEmulator::Stop() {
  stop_ = true;
  Wake(1);
  const std::lock_guard lock(lifecycle_);
  if (thread_.joinable()) thread_.join();
}

double LineEmulator::RelayCpuSeconds() {
  const std::lock_guard lock(lifecycle_);
  clockid_t clock{};
  timespec used{};
  if (!thread_.joinable() || ::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &used) != 0) {
    return 0.0;
  }
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

std::uint64_t LineEmulator::Carried(LineEnd from) const { return carried_[static_cast<std::size_t>(from)].load(); }

std::vector<std::uint8_t> LineEmulator::Written(LineEnd from) const {
  const std::lock_guard lock(samples_lock_);
  return written_[static_cast<std::size_t>(from)];
}

std::optional<Clock::time_point> LineEmulator::WhenCarried(LineEnd from, std::uint64_t bytes) const {
  const std::lock_guard lock(samples_lock_);
  const auto& samples = samples_[static_cast<std::size_t>(from)];
  const auto at = std::lower_bound(samples.begin(), samples.end(), bytes,
                                   [](const Sample& s, std::uint64_t count) { return s.carried < count; });
  if (at == samples.end()) return std::nullopt;
  // The bytes of one take crossed one after another, the last of them at the sample's moment.
  const auto byte_time = settings_.bits_per_second > 0
                             ? std::chrono::nanoseconds(10'000'000'000LL / settings_.bits_per_second)
                             : std::chrono::nanoseconds(0);
  return at->when - byte_time * static_cast<long long>(at->carried - bytes);
}

std::uint64_t LineEmulator::Dropped() const { return noise_[0]->Dropped() + noise_[1]->Dropped(); }

std::uint64_t LineEmulator::Flipped() const { return noise_[0]->Flipped() + noise_[1]->Flipped(); }

void LineEmulator::Run() {
  const bool paced = settings_.bits_per_second > 0;
  const auto byte_time = paced ? std::chrono::nanoseconds(10'000'000'000LL / settings_.bits_per_second)
                               : std::chrono::nanoseconds(0);
  std::array<Direction, 2> dirs;
  std::array<std::uint8_t, kChunk> chunk{};

  // Takes up to most bytes off direction d's source onto the line.
  auto take = [&](std::size_t d, std::size_t most) {
    Direction& dir = dirs[d];
    const ssize_t n = ::read(masters_[d].Get(), chunk.data(), most);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) dir.source_open = false;  // that end is gone
      return;
    }
    const auto taken = static_cast<std::size_t>(n);
    if (paced) {
      dir.line_free = dir.NextStart() + byte_time * static_cast<long long>(taken);
      dir.seen -= std::min(dir.seen, taken);
    }
    dir.pending.clear();
    dir.written = 0;
    // Bytes that pass: none once the line is cut, and up to the cut point of a set cut.
    std::span<const std::uint8_t> passing =
        cut_.load() ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(chunk.data(), taken);
    if (settings_.cut && static_cast<std::size_t>(settings_.cut_end) == d) {
      const std::uint64_t before = carried_[d].load();
      if (before + taken >= settings_.cut_after_bytes) {
        const std::uint64_t left = settings_.cut_after_bytes > before ? settings_.cut_after_bytes - before : 0;
        passing = passing.first(std::min<std::size_t>(passing.size(), static_cast<std::size_t>(left)));
        cut_ = true;
      }
    }
    noise_[d]->Pass(passing, dir.pending);
    carried_[d] += taken;
    const std::lock_guard lock(samples_lock_);
    samples_[d].push_back({paced ? dir.line_free : Clock::now(), carried_[d].load()});
    written_[d].insert(written_[d].end(), chunk.begin(), chunk.begin() + n);
  };

  while (!stop_.load() && !hang_up_.load()) {
    std::array<pollfd, 3> fds{};
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (std::size_t d = 0; d < 2; ++d) {
      fds[d].fd = masters_[d].Get();
      fds[d].events = 0;
    }
    for (std::size_t d = 0; d < 2; ++d) {
      const Direction& dir = dirs[d];
      if (!dir.Idle()) {
        fds[1 - d].events |= POLLOUT;
        continue;
      }
      if (!dir.source_open) continue;
      if (!paced || dir.seen == 0) {
        // Woken when bytes are written: that moment is when the line may begin to carry them.
        fds[d].events |= POLLIN;
        continue;
      }
      const auto until_next = std::chrono::ceil<std::chrono::milliseconds>(dir.NextStart() + byte_time - now);
      const int ms = static_cast<int>(std::max<long long>(1, until_next.count()));
      timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
    fds[2] = {wake_.Get(), POLLIN, 0};
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[2].revents & POLLIN) != 0) return;
    for (std::size_t d = 0; d < 2; ++d) {
      Direction& dir = dirs[d];
      const bool ready = (fds[d].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (dir.Idle() && dir.source_open) {
        if (!paced) {
          if (ready) take(d, kChunk);
        } else {
          const auto at = Clock::now();
          const std::size_t crossed = dir.CrossedBy(at, byte_time);
          if (crossed > 0) take(d, crossed);
          dir.Look(masters_[d].Get(), at, byte_time);
          // A hung-up source with nothing left to read: that end is gone.
          if (dir.seen == 0 && (fds[d].revents & (POLLHUP | POLLERR)) != 0) take(d, 1);
        }
      }
      if (!dir.Idle()) {
        const ssize_t n = ::write(masters_[1 - d].Get(), dir.pending.data() + dir.written,
                                  dir.pending.size() - dir.written);
        if (n > 0) {
          dir.written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          dir.written = dir.pending.size();  // nobody to take it
        }
      }
    }
  }
}

}  // namespace sim
