#include "platform/line_hangup.h"

#include <poll.h>
#include <sys/ioctl.h>

#include "platform/syscall.h"

namespace platform::tty {

LineInput WaitLineInput(int fd, std::chrono::milliseconds timeout) {
  if (fd < 0) return LineInput::kHungUp;
  pollfd waiting{fd, POLLIN, 0};
  const int ready = RetryAfterSignal([&] { return ::poll(&waiting, 1, static_cast<int>(timeout.count())); });
  if (ready < 0) return LineInput::kHungUp;
  if (ready == 0) return LineInput::kQuiet;
  if ((waiting.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return LineInput::kWaiting;
  // A line that has hung up reports itself readable for ever (a hung-up tty's reads end at once),
  // so only a count of waiting bytes tells what is left. A hung-up tty fails the count (EIO).
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? LineInput::kWaiting : LineInput::kHungUp;
}

}  // namespace platform::tty
