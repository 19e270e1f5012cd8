// The TCP frame receiver: the socket thread appends what arrives to the receive buffer, and the
// receiver asks it to wait for pending bytes, then cuts a frame out of them. It reads nothing
// itself. A wait that fails (about a second without any byte, or the connection gone) and a cut
// that finds no frame yet each cost a pause of 500 ms and a progress mark, within limits of their
// own, so a frame that never comes ends the receive after at most six failed waits and 21 cuts.
//
// The frame cut is the TCP form: the STX is looked for only among the first 64 pending bytes.
//
// Used on the requesting thread (the session worker); the waiter's socket thread fills the buffer
// meanwhile.
#pragma once

#include <cstdint>
#include <span>

// What the receiver needs of the socket thread.
class TcpWaiter {
 public:
  virtual ~TcpWaiter() = default;
  // The wait-for-data request: true when received bytes are pending.
  [[nodiscard]] virtual bool WaitData() = 0;
  // Bytes were taken out of the receive buffer: a socket thread that stopped reading for want of
  // room reads on.
  virtual void NotifyRoom() = 0;
};

inline constexpr int kTcpFailedWaitLimit = 5;     // the sixth failed wait ends the receive
inline constexpr int kTcpPartialCycleLimit = 20;  // the 21st cut without a frame ends it

// Receives one frame into window (64 bytes): its length, or -1.
[[nodiscard]] int TcpReceiveFrame(TcpWaiter& waiter, std::span<std::uint8_t> window);
