#include "sim/fast_data_phase.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// A data phase that nobody ends is given up after this long (real time); a test that ends sooner
// stops the exchange itself.
constexpr std::chrono::seconds kPhaseLimit{60};

enum class Wait { kReady, kStopped, kTimedOut };

// Waits until fd has the events, stop_fd became readable, or the real time-out passed.
Wait WaitFor(int fd, short events, int stop_fd, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  const int count = platform::RetryAfterSignal([&] { return ::poll(fds, 2, static_cast<int>(timeout.count())); });
  if (count <= 0) return Wait::kTimedOut;
  if ((fds[1].revents & POLLIN) != 0) return Wait::kStopped;
  return Wait::kReady;
}

std::chrono::milliseconds Left(Clock::time_point end) {
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

platform::UniqueFd Accept(const DataPhase& phase, Clock::time_point end) {
  while (Clock::now() < end) {
    if (WaitFor(phase.data_listen_fd, POLLIN, phase.stop_fd, Left(end)) != Wait::kReady) return {};
    platform::UniqueFd fd(::accept4(phase.data_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) return fd;
  }
  return {};
}

// The exchange's pace: at bytes_per_second (protocol time) from the first byte on, or as fast as
// the connection goes. A pace that fell behind (a busy machine) catches up.
class Pace {
 public:
  explicit Pace(std::size_t bytes_per_second) : rate_(bytes_per_second) {}

  // How many of the wanted bytes may move now, moved having moved so far; waits until at least one
  // may. 0 when the phase was stopped or its time is up.
  std::size_t Allow(std::size_t moved, std::size_t wanted, int stop_fd, Clock::time_point end) const {
    if (rate_ == 0) return wanted;
    while (true) {
      const double seconds = std::chrono::duration<double>(Clock::now() - start_).count() * platform::ProtocolSpeedUp();
      const auto allowed = static_cast<std::size_t>(seconds * static_cast<double>(rate_)) + 1;
      if (allowed > moved) return std::min(wanted, allowed - moved);
      const double wait = (static_cast<double>(moved) / static_cast<double>(rate_) - seconds) / platform::ProtocolSpeedUp();
      const auto real = std::chrono::milliseconds(static_cast<long>(wait * 1000) + 1);
      if (Clock::now() >= end || WaitFor(-1, 0, stop_fd, std::min(real, Left(end))) == Wait::kStopped) return 0;
    }
  }

 private:
  std::size_t rate_;
  Clock::time_point start_ = Clock::now();
};

// Closes the connection: in good order (FIN) or with a reset (RST, no lingering).
void Close(platform::UniqueFd& fd, bool reset) {
  if (reset) {
    const linger abort{1, 0};
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  fd.Reset();
}

// Takes up to limit bytes of the upload; what came.
Bytes Collect(int fd, const DataPhase& phase, std::size_t limit, Clock::time_point end, FastRecord& record,
              const Pace& pace) {
  Bytes got;
  got.reserve(std::min<std::size_t>(limit, 1 << 20));
  std::vector<std::uint8_t> piece(64 * 1024);
  while (got.size() < limit) {
    const std::size_t wanted = pace.Allow(got.size(), std::min(piece.size(), limit - got.size()), phase.stop_fd, end);
    if (wanted == 0) break;
    const long n = platform::RetryAfterSignal([&] { return ::recv(fd, piece.data(), wanted, 0); });
    if (n > 0) {
      const auto now = Clock::now();
      std::lock_guard guard(record.lock);
      if (got.empty()) record.first_byte = now;
      record.last_byte = now;
      got.insert(got.end(), piece.begin(), piece.begin() + n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    if (WaitFor(fd, POLLIN, phase.stop_fd, Left(end)) != Wait::kReady) break;
  }
  return got;
}

// Sends the bytes; false when the connection failed or the phase was stopped.
bool SendAll(int fd, const DataPhase& phase, std::span<const std::uint8_t> bytes, Clock::time_point end,
             FastRecord& record, const Pace& pace) {
  bool first = true;
  std::size_t sent = 0;
  while (!bytes.empty()) {
    const std::size_t wanted = pace.Allow(sent, bytes.size(), phase.stop_fd, end);
    if (wanted == 0) return false;
    const long n = platform::RetryAfterSignal([&] { return ::send(fd, bytes.data(), wanted, MSG_NOSIGNAL); });
    if (n > 0) {
      const auto now = Clock::now();
      std::lock_guard guard(record.lock);
      if (first) record.first_byte = now;
      first = false;
      record.last_byte = now;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (WaitFor(fd, POLLOUT, phase.stop_fd, Left(end)) != Wait::kReady) return false;
  }
  return true;
}

// With close_after and cut_link, the data connection's loss is the cable's: the session link goes too.
void CutTheCableIfAsked(const DataPhase& phase, const FastFaults& faults) {
  if (faults.close_after && faults.cut_link && phase.cut_link) phase.cut_link();
}

// The exchange resets the session's connection (its close without lingering is a reset) and
// leaves the data connection open, unread, until the PC closes it.
void ResetTheSessionAndWait(int fd, const DataPhase& phase, Clock::time_point end) {
  const linger abort{1, 0};
  (void)::setsockopt(phase.link_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  if (phase.cut_link) phase.cut_link();
  // Unread bytes keep the connection readable: only its close is waited for.
  pollfd closed{fd, POLLRDHUP, 0};
  (void)platform::RetryAfterSignal([&] { return ::poll(&closed, 1, static_cast<int>(Left(end).count())); });
}

}  // namespace

std::function<void(const DataPhase&)> FastDataPhase(std::shared_ptr<FastRecord> record, BlockContent content,
                                                    FastFaults faults) {
  return [record, content, faults](const DataPhase& phase) {
    if (phase.data_listen_fd < 0) return;
    const Clock::time_point end = Clock::now() + kPhaseLimit;
    if (faults.never_accept) {
      (void)WaitFor(-1, 0, phase.stop_fd, Left(end));
      return;
    }
    platform::UniqueFd fd = Accept(phase, end);
    if (!fd) return;
    {
      std::lock_guard guard(record->lock);
      ++record->connections;
    }
    if (faults.stall.count() > 0) {
      const platform::Deadline stall(faults.stall);
      if (WaitFor(-1, 0, phase.stop_fd, std::chrono::milliseconds(stall.RemainingPollMs())) == Wait::kStopped) return;
    }
    // A database block has the size DATABASE_INF announced; an image (the upgrade announces
    // none) ends with the PC's end of the stream.
    const bool sized = phase.service != SERVICE_SW_UPGRADE;
    const std::size_t block = sized ? phase.block_size : std::numeric_limits<std::size_t>::max();
    const std::size_t limit = std::min(block, faults.close_after.value_or(block));
    const Pace pace(faults.bytes_per_second);
    if (phase.upload && faults.reset_session_after) {
      Bytes got = Collect(fd.Get(), phase, std::min(limit, *faults.reset_session_after), end, *record, pace);
      ResetTheSessionAndWait(fd.Get(), phase, end);
      Close(fd, false);
      if (phase.take_upload) phase.take_upload(got);
      std::lock_guard guard(record->lock);
      record->uploaded_blocks.push_back(std::move(got));
      return;
    }
    if (phase.upload) {
      Bytes got = Collect(fd.Get(), phase, limit, end, *record, pace);
      if (!faults.close_after && sized) {
        // The PC's end of the stream follows its last byte. Bytes beyond the block are left
        // unread, so the close below resets the connection, as the exchange's does.
        (void)WaitFor(fd.Get(), POLLIN, phase.stop_fd, Left(end));
      }
      Close(fd, faults.reset);
      CutTheCableIfAsked(phase, faults);
      if (phase.take_upload) phase.take_upload(got);
      std::lock_guard guard(record->lock);
      record->uploaded_blocks.push_back(std::move(got));
      return;
    }
    Bytes bytes = content(phase.block_address, phase.block_size);
    bytes.resize(limit);
    if (!faults.close_after) bytes.resize(block + faults.extra_bytes, 0x5A);
    const bool sent = SendAll(fd.Get(), phase, bytes, end, *record, pace);
    Close(fd, faults.reset);
    CutTheCableIfAsked(phase, faults);
    if (sent && !faults.close_after) {
      std::lock_guard guard(record->lock);
      ++record->downloads_sent;
    }
  };
}

}  // namespace sim
