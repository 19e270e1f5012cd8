// The session's shared buffers as the socket thread sees them: the send buffer whose pending bytes
// a send request sends, and the receive buffer (or, in a data phase, the receive queue) that
// received bytes go into. The sessions hand adapters over their buffers to the socket thread, so
// the link knows nothing of the engine above it.
//
// Threads: both are used by the socket thread and by the requesters (session worker, transfer
// thread) at the same time; every member takes the buffer's own lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class TcpSendSource {
 public:
  struct Pending {
    std::vector<std::uint8_t> bytes;  // a copy: sent without holding the buffer's lock
    std::uint64_t generation = 0;     // changes whenever the buffer is cleared
  };

  virtual ~TcpSendSource() = default;
  // Appends behind the pending bytes; false (and "SendBuffer is full!") when they do not fit.
  [[nodiscard]] virtual bool Append(std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual Pending Snapshot() const = 0;
  // Removes the first count bytes that were sent, unless the buffer was cleared since the
  // snapshot of that generation.
  virtual void DropSent(std::uint64_t generation, int count) = 0;
  [[nodiscard]] virtual int Count() const = 0;
  // Empties the buffer (a new generation).
  virtual void Clear() = 0;
};

class TcpReceiveStore {
 public:
  virtual ~TcpReceiveStore() = default;
  // Free room: what an append takes at most.
  [[nodiscard]] virtual int Room() const = 0;
  [[nodiscard]] virtual int Count() const = 0;
  // Appends at most Room() bytes; returns how many were taken.
  virtual int Append(std::span<const std::uint8_t> bytes) = 0;
  // A copy of every byte held (for the receive dump).
  [[nodiscard]] virtual std::vector<std::uint8_t> Held() const = 0;
  // Takes up to out.size() bytes from the front; returns how many.
  virtual int Take(std::span<std::uint8_t> out) = 0;
  virtual void Clear() = 0;
};
