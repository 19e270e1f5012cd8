#include "platform/wake_fd.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstdint>

#include "platform/syscall.h"

namespace platform {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeFd::Signal() const {
  const std::uint64_t one = 1;
  // A full counter (2^64 - 2 signals) still reads as signalled, so a failed write loses nothing.
  (void)RetryAfterSignal([&] { return ::write(fd_.Get(), &one, sizeof one); });
}

bool WakeFd::Wait(int timeout_ms) const {
  pollfd wake{fd_.Get(), POLLIN, 0};
  return RetryAfterSignal([&] { return ::poll(&wake, 1, timeout_ms); }) > 0;
}

bool WakeFd::Drain() const {
  std::uint64_t count = 0;
  return RetryAfterSignal([&] { return ::read(fd_.Get(), &count, sizeof count); }) == sizeof count && count > 0;
}

}  // namespace platform
