#include "sim/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace sim {
namespace {

void SetCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

PtyPair PtyPair::Open() {
  int master = -1;
  int slave = -1;
  std::array<char, 128> name{};
  if (::openpty(&master, &slave, name.data(), nullptr, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "openpty");
  }
  PtyPair pair;
  pair.master_.Reset(master);
  pair.slave_.Reset(slave);
  pair.slave_path_ = name.data();
  SetCloseOnExec(master);
  SetCloseOnExec(slave);

  // Raw before anyone writes: no echo back to the exchange, no CR/LF translation, no signals
  // from the bytes of a frame. The pty's default speed stays, so the PC reads a real one.
  termios settings{};
  if (::tcgetattr(slave, &settings) != 0) throw std::system_error(errno, std::generic_category(), "tcgetattr");
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(slave, TCSANOW, &settings) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcsetattr");
  }
  return pair;
}

void PtyPair::DropLink() {
  master_.Reset();
  slave_.Reset();
}

bool PtyPair::AllowReopen() { return slave_.Valid() && ::ioctl(slave_.Get(), TIOCNXCL) == 0; }

int PtyPair::SlaveInputCount() const {
  int count = 0;
  return slave_.Valid() && ::ioctl(slave_.Get(), FIONREAD, &count) == 0 ? count : -1;
}

}  // namespace sim
