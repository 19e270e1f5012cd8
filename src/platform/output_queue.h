// OutputQueue: how long the bytes a port has written still need to leave it. A serial line carries
// one byte per ten bit times (start and stop bits included), and bytes start to leave the moment
// they are written; so a port that knows what it wrote when, and its bit rate, knows how much
// output it still holds. The driver's own count (TIOCOUTQ) is used where it is larger; a
// pseudo-terminal reports 0 there while holding about 20 KiB, and a UART's driver does not count
// its hardware FIFO, so the model has to stand on its own.
//
// Two waits rest on it. A write to a full transmit buffer: a tty reports room only after several
// KiB have drained (2.2 s at 19200 bit/s on a pseudo-terminal), so a line that took nothing for a
// second is no fault at a low speed; it is stuck only when it took nothing for longer than its
// queued output needs, plus a margin. And an answer the far end gives to the last byte we sent:
// its time-out counts from when that byte has left, not from when the driver took it.
//
// The model never counts more than kMostHeld bytes: the largest transmit buffer a port has (a
// pseudo-terminal's, the largest met); a device faster than its stated speed (a bare
// pseudo-terminal) then lengthens waits by at most that buffer's time.
//
// Threads: used by the one thread that writes the port (calls from another thread need the
// owner's lock). The descriptor is only asked for its count.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::tty {

class OutputQueue {
 public:
  static constexpr std::size_t kMostHeld = 24 * 1024;
  // A line that takes nothing is given this long beyond what its queued output needs.
  static constexpr std::chrono::milliseconds kStallMargin{1000};

  OutputQueue() = default;
  // bits_per_second 0: the speed is not known; only the driver's count of bytes is then of use,
  // and a stall is judged by the margin alone.
  explicit OutputQueue(int bits_per_second) { SetSpeed(bits_per_second); }

  void SetSpeed(int bits_per_second);
  [[nodiscard]] int Speed() const { return bits_per_second_; }

  // Bytes the driver took just now.
  void Wrote(std::size_t bytes);
  // The driver's output was thrown away.
  void Clear();

  // Real time until everything written has left the port (0 when it has), by the model or the
  // driver's count on fd (-1: no driver to ask), whichever is longer.
  [[nodiscard]] std::chrono::nanoseconds TimeToDrain(int fd) const;
  // How long a write may find the line taking nothing before the line counts as stuck.
  [[nodiscard]] std::chrono::nanoseconds StallLimit(int fd) const;

 private:
  int bits_per_second_ = 0;
  std::chrono::nanoseconds byte_time_{0};
  // When the modelled queue will be empty.
  std::chrono::steady_clock::time_point drained_at_{};
};

// Writes all bytes to a non-blocking tty unless the line takes no byte for longer than the queue's
// stall limit, and tells the queue what went out. A hang-up (POLLHUP, EIO) ends the write at once.
// Returns the bytes written; partial writes are completed, EINTR and EAGAIN waited out.
[[nodiscard]] std::size_t WriteAll(int fd, std::span<const std::uint8_t> bytes, OutputQueue& queue);

}  // namespace platform::tty
