// Telling a quiet line from a line that has gone. A serial cable pulled at a real UART is only
// silence: nothing here can see it, the protocol's time-outs must. A USB serial adapter pulled
// out, a modem that drops its call, or a pseudo-terminal whose other end closed is a hang-up: the
// driver reports it on poll (POLLHUP, POLLERR) and fails reads (EIO) or ends them at once, for
// good. Whoever waits on such a line would otherwise spin or wait out every retry.
//
// The functions keep no state; any thread may call them, also while another thread reads the
// same descriptor.
#pragma once

#include <chrono>

namespace platform::tty {

enum class LineInput {
  kQuiet,    // nothing arrived within the time
  kWaiting,  // bytes are waiting to be read
  kHungUp,   // the line has hung up and holds nothing more to read
};

// Waits up to the real time-out (0: looks once) for input on a tty. Bytes that arrived before a
// hang-up are reported as waiting until they have been read.
[[nodiscard]] LineInput WaitLineInput(int fd, std::chrono::milliseconds timeout);

// True when the line has hung up and nothing is left to read.
[[nodiscard]] inline bool LineHungUp(int fd) { return WaitLineInput(fd, std::chrono::milliseconds(0)) == LineInput::kHungUp; }

}  // namespace platform::tty
