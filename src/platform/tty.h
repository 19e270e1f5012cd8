// Terminal-device helpers: the Linux form of the Win32 communications-port calls. A port is a tty
// descriptor in raw mode, opened non-blocking and for exclusive use (TIOCEXCL for other users, an
// advisory lock for everyone, root included). Time-outs are real time: they belong to the device,
// not to the protocol.
//
// The functions keep no state; any thread may call them. One thread may read a descriptor while
// another writes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace platform::tty {

struct OpenResult {
  UniqueFd fd;
  int error = 0;  // errno of the failed step, 0 when open
};

// Opens a tty for reading and writing, shared with nobody; EBUSY when another holds it.
[[nodiscard]] OpenResult OpenExclusive(const std::string& path);

// Gives up the claim OpenExclusive made. The claim belongs to the tty, not to the descriptor: left
// in place, it outlives our close while anything else holds the line (a pseudo-terminal's master,
// a modem call), and other users could not open the port again.
bool ReleaseExclusive(int fd);

// Makes reads and writes on fd return at once, so that the caller's own time-outs apply. The flag
// belongs to the open file, so a duplicated descriptor shares it.
[[nodiscard]] bool SetNonBlocking(int fd);

// The port's current speed in bits per second (0 when it cannot be read or is not a table speed).
[[nodiscard]] int CurrentSpeed(int fd);

// Raw 8N1 without XON/XOFF; other line and flow-control settings stay as the driver had them.
// speed 0 keeps the speed the port has. False when the settings cannot be read or written, or the
// speed is not one the port supports.
[[nodiscard]] bool ApplyRaw8N1(int fd, int speed);

// Bytes waiting in the input queue, or -1 when it cannot be read.
[[nodiscard]] int InputCount(int fd);

// Discards pending input, or pending input and output.
[[nodiscard]] bool PurgeInput(int fd);
[[nodiscard]] bool PurgeOutput(int fd);
[[nodiscard]] bool PurgeAll(int fd);

// Waits until the output queue has gone out on the line, at most timeout; true when it has.
bool DrainOutput(int fd, std::chrono::milliseconds timeout);

// Drops DTR. Devices without modem-control lines (pseudo-terminals) answer false.
bool ClearDtr(int fd);

// Reads what is there without waiting; the byte count, 0 for nothing, -1 on an error.
[[nodiscard]] long ReadAvailable(int fd, std::span<std::uint8_t> buffer);

}  // namespace platform::tty
