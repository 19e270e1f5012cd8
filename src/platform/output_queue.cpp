#include "platform/output_queue.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/syscall.h"

namespace platform::tty {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBitsPerByte = 10;  // start bit, eight data bits, stop bit

}  // namespace

void OutputQueue::SetSpeed(int bits_per_second) {
  bits_per_second_ = std::max(bits_per_second, 0);
  byte_time_ = bits_per_second_ > 0 ? std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / bits_per_second_)
                                    : std::chrono::nanoseconds(0);
}

void OutputQueue::Wrote(std::size_t bytes) {
  const auto now = Clock::now();
  const auto most = now + byte_time_ * static_cast<long long>(kMostHeld);
  drained_at_ = std::min(std::max(drained_at_, now) + byte_time_ * static_cast<long long>(bytes), most);
}

void OutputQueue::Clear() { drained_at_ = {}; }

std::chrono::nanoseconds OutputQueue::TimeToDrain(int fd) const {
  const auto modelled = std::max(drained_at_ - Clock::now(), Clock::duration::zero());
  int queued = 0;
  if (fd >= 0 && byte_time_.count() > 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    return std::max<std::chrono::nanoseconds>(modelled, byte_time_ * queued);
  }
  return modelled;
}

std::chrono::nanoseconds OutputQueue::StallLimit(int fd) const {
  // A quarter more than the model says: a line whose real speed is a little below its stated one
  // (a UART's clock divider, a busy machine) is still not stuck.
  const auto drain = TimeToDrain(fd);
  return drain + drain / 4 + kStallMargin;
}

std::size_t WriteAll(int fd, std::span<const std::uint8_t> bytes, OutputQueue& queue) {
  std::size_t written = 0;
  // When a line that keeps taking nothing counts as stuck; none while it takes bytes.
  constexpr Clock::time_point kNotStalled = Clock::time_point::max();
  Clock::time_point stalled_until = kNotStalled;
  while (written < bytes.size()) {
    const ssize_t n = RetryAfterSignal([&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      queue.Wrote(static_cast<std::size_t>(n));
      stalled_until = kNotStalled;
      continue;
    }
    // EIO is a hang-up (the far end of a pseudo-terminal, a modem's carrier, a USB adapter
    // unplugged): the line is gone, and no waiting brings it back.
    if (n < 0 && errno != EAGAIN) break;
    // The line took nothing: it may, as long as the queued output can explain it.
    const auto now = Clock::now();
    if (stalled_until == kNotStalled) stalled_until = now + queue.StallLimit(fd);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(stalled_until - now).count();
    if (left <= 0) break;
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = RetryAfterSignal([&] { return ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1000))); });
    if (ready < 0 || (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
  }
  return written;
}

}  // namespace platform::tty
