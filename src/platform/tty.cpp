#include "platform/tty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/syscall.h"

namespace platform::tty {
namespace {

struct SpeedCode {
  int bits_per_second;
  speed_t code;
};

constexpr std::array<SpeedCode, 12> kSpeeds{{
    {110, B110}, {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
}};

bool ToCode(int bits_per_second, speed_t& code) {
  for (const auto& s : kSpeeds) {
    if (s.bits_per_second == bits_per_second) {
      code = s.code;
      return true;
    }
  }
  return false;
}

int FromCode(speed_t code) {
  for (const auto& s : kSpeeds) {
    if (s.code == code) return s.bits_per_second;
  }
  return 0;
}

}  // namespace

OpenResult OpenExclusive(const std::string& path) {
  OpenResult result;
  UniqueFd fd(RetryAfterSignal([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd) {
    result.error = errno;
    return result;
  }
  if (!::isatty(fd.Get())) {
    result.error = ENOTTY;
    return result;
  }
  // The advisory lock is what keeps two of our own programs (and root) apart; TIOCEXCL turns
  // away other users' programs that do not lock.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    result.error = errno == EWOULDBLOCK ? EBUSY : errno;
    return result;
  }
  if (::ioctl(fd.Get(), TIOCEXCL) != 0) {
    result.error = errno;
    return result;
  }
  result.fd = std::move(fd);
  return result;
}

bool ReleaseExclusive(int fd) { return ::ioctl(fd, TIOCNXCL) == 0; }

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return (flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int CurrentSpeed(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return 0;
  return FromCode(::cfgetospeed(&settings));
}

bool ApplyRaw8N1(int fd, int speed) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  // No line discipline: the exchange's bytes reach us as they are, in both directions.
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                             IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  settings.c_cflag |= CS8 | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (speed != 0) {
    speed_t code{};
    if (!ToCode(speed, code)) return false;
    if (::cfsetispeed(&settings, code) != 0 || ::cfsetospeed(&settings, code) != 0) return false;
  }
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

int InputCount(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return -1;
  return count;
}

bool PurgeInput(int fd) { return ::tcflush(fd, TCIFLUSH) == 0; }

bool PurgeOutput(int fd) { return ::tcflush(fd, TCOFLUSH) == 0; }

bool PurgeAll(int fd) { return ::tcflush(fd, TCIOFLUSH) == 0; }

bool DrainOutput(int fd, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return queued <= 0;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool ClearDtr(int fd) {
  int lines = TIOCM_DTR;
  return ::ioctl(fd, TIOCMBIC, &lines) == 0;
}

long ReadAvailable(int fd, std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const ssize_t n = RetryAfterSignal([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN ? 0 : -1;
}

}  // namespace platform::tty
