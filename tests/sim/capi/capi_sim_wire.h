// What the simulated CAPI library (libcapi20.so.3) and the simulated network (CapiNetwork) say to
// each other over the Unix SOCK_SEQPACKET socket at CAPI20_SIM_SOCKET. Every packet is a Record,
// for kPut and kMessage followed by the CAPI message and, for DATA_B3, the data block:
//   - a query (kInstalled, kProfile, kVersion) opens a connection of its own, is answered with one
//     kAnswer and closed;
//   - kRegister opens the application's connection and is answered with kAnswer (code and ApplID);
//     on it the library sends kPut for each message the application puts, and the network sends
//     kMessage for each message CAPI delivers. Closing it is the release.
// The library turns the data block of a DATA_B3_REQ into bytes after the message and gives the
// application the bytes after a DATA_B3_IND as the block its Data64 (or Data) points at.
//
// Both sides are built from this header in the same build, so no versioning.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/syscall.h"

namespace sim::capi_wire {

inline constexpr const char* kSocketVariable = "CAPI20_SIM_SOCKET";

enum class Kind : std::uint32_t {
  kInstalled = 1,  // → kAnswer: code 0 installed
  kProfile = 2,    // value = controller → kAnswer: code, 64 profile bytes after the record
  kVersion = 3,    // → kAnswer: code, the four version numbers in values
  kRegister = 4,   // values = connections, blocks, block length → kAnswer: code, value = ApplID,
                   // values[1] = the command byte whose requests put refuses as busy (0: none)
  kAnswer = 5,
  kPut = 6,      // library → network: a message (and data block)
  kMessage = 7,  // network → library: a message (and data block)
};

struct Record {
  Kind kind = Kind::kAnswer;
  std::uint32_t code = 0;
  std::uint32_t values[4] = {};
};
static_assert(std::is_trivially_copyable_v<Record>);

// The largest packet: a record, a message and a data block.
inline constexpr std::size_t kMaxPacket = sizeof(Record) + 4096 + 65536;

// One packet, record first: false when none came within wait_ms or the connection is gone.
inline bool ReceivePacket(int fd, std::vector<std::uint8_t>& packet, int wait_ms) {
  pollfd entry{fd, POLLIN, 0};
  if (platform::RetryAfterSignal([&] { return ::poll(&entry, 1, wait_ms); }) <= 0) return false;
  packet.resize(kMaxPacket);
  const ssize_t got = platform::RetryAfterSignal([&] { return ::recv(fd, packet.data(), packet.size(), MSG_DONTWAIT); });
  if (got < static_cast<ssize_t>(sizeof(Record))) return false;
  packet.resize(static_cast<std::size_t>(got));
  return true;
}

}  // namespace sim::capi_wire
