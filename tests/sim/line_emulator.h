// LineEmulator: a serial cable for tests. Two pseudo-terminals, one per end of the cable; a relay
// thread holds both masters and carries bytes between them the way a cable does:
//   - at a bit rate (10 bits a byte, start and stop bits included): the relay takes bytes from an
//     end's pseudo-terminal only as fast as the line would carry them, so that terminal's buffer
//     fills and holds its writer back as a UART's transmit buffer does, and the far end receives
//     them at the same pace. A byte leaves no earlier than the line is free and no earlier than it
//     was written: the line is charged for what it carried, never for the time it stood idle. A
//     bare pseudo-terminal takes whatever comes at once, so only through here do pacing, write
//     time-outs and acknowledgement waits meet a line that takes its time;
//   - with noise: per byte, at a rate, the byte is dropped or some of its bits flip;
//   - with a cut: after a given number of bytes of one direction nothing more passes either way
//     (the ends still drain at the bit rate, into nothing), as when a cable is pulled mid-transfer;
//     or at once on demand;
//   - with a hang-up on demand: both masters close, and each end sees the line hung up (POLLHUP,
//     EIO on reads and writes).
// Each end is a pseudo-terminal slave in raw mode, opened by its path like a serial port.
//
// Threads: every public call may be made from any thread. The relay thread alone touches the
// masters; the counts are atomics.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/pty_pair.h"

namespace sim {

// The noise of one direction of a line: per byte, with the given probability, the byte is hit;
// half the hits drop it, the other half flip one to eight of its bits.
class LineNoise {
 public:
  LineNoise(double rate, std::uint64_t seed);

  // Appends what arrives at the far end when bytes are sent.
  void Pass(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

  [[nodiscard]] std::uint64_t Dropped() const { return dropped_; }
  [[nodiscard]] std::uint64_t Flipped() const { return flipped_; }

 private:
  std::uint64_t threshold_;
  std::mt19937_64 random_;
  std::uint64_t dropped_ = 0;
  std::uint64_t flipped_ = 0;
};

// The two ends of the cable. Bytes written at kA travel the direction kA (to kB), and back.
enum class LineEnd { kA = 0, kB = 1 };

struct LineSettings {
  // Bits per second each way; 0 carries bytes as fast as the relay can move them (the ends then
  // state 4000000 bit/s).
  int bits_per_second = 0;
  // Probability per byte that noise hits it (both directions, each with its own seed).
  double noise_rate = 0.0;
  std::uint64_t noise_seed = 1;
  // When set: once this many bytes written at cut_end have passed, the line is cut.
  bool cut = false;
  LineEnd cut_end = LineEnd::kA;
  std::uint64_t cut_after_bytes = 0;
};

class LineEmulator {
 public:
  // Opens the two pseudo-terminals and starts the relay. Throws std::system_error when the system
  // has no pseudo-terminal to give.
  explicit LineEmulator(const LineSettings& settings);
  ~LineEmulator();
  LineEmulator(const LineEmulator&) = delete;
  LineEmulator& operator=(const LineEmulator&) = delete;

  // The device path of an end, to open as a serial port (or to put into the port settings).
  [[nodiscard]] const std::string& Path(LineEnd end) const;
  // Opens an end for reading and writing (blocking, close-on-exec, not the controlling terminal).
  [[nodiscard]] platform::UniqueFd OpenEnd(LineEnd end) const;
  // The line's speed as an end's termios reports it, for programs that read it (lrzsz does).
  void SetReportedSpeed(int bits_per_second);

  // Nothing more passes from now on; the ends still drain at the bit rate.
  void CutNow();
  // Closes both masters: each end sees the line hung up. Ends the relay.
  void HangUp();
  // Ends the relay and joins it; the ends stay open, nothing more passes. Idempotent.
  void Stop();

  // Bytes taken from an end's pseudo-terminal (noise and cut included) so far.
  [[nodiscard]] std::uint64_t Carried(LineEnd from) const;
  [[nodiscard]] std::uint64_t Carried() const { return Carried(LineEnd::kA) + Carried(LineEnd::kB); }
  // Bytes noise dropped and flipped, both directions; valid once stopped.
  [[nodiscard]] std::uint64_t Dropped() const;
  [[nodiscard]] std::uint64_t Flipped() const;
  [[nodiscard]] bool IsCut() const { return cut_.load(); }
  // Every byte taken from an end so far, as its writer wrote it (before noise and cut).
  [[nodiscard]] std::vector<std::uint8_t> Written(LineEnd from) const;
  // When the line had carried that many bytes from an end (the moment the last of them had
  // crossed, in the line's own time: on a paced line the relay may take bytes later than that when
  // it wakes late); empty when it has not (yet).
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> WhenCarried(LineEnd from,
                                                                               std::uint64_t bytes) const;
  // CPU seconds the relay thread has used so far (0 once it has ended): a benchmark that measures
  // its own process takes the cable's share out.
  [[nodiscard]] double RelayCpuSeconds();

 private:
  struct Direction;
  void Run();
  void Wake(std::uint64_t reason);

  const LineSettings settings_;
  std::array<std::unique_ptr<PtyPair>, 2> ptys_;
  std::array<platform::UniqueFd, 2> masters_;
  platform::UniqueFd wake_;
  std::array<std::unique_ptr<LineNoise>, 2> noise_;
  std::array<std::atomic<std::uint64_t>, 2> carried_{};
  // Per direction: for each take, the moment its last byte had crossed and the count after it, in
  // order, and the bytes.
  struct Sample {
    std::chrono::steady_clock::time_point when;
    std::uint64_t carried;
  };
  mutable std::mutex samples_lock_;
  std::array<std::vector<Sample>, 2> samples_;
  std::array<std::vector<std::uint8_t>, 2> written_;
  std::atomic<bool> cut_{false};
  std::atomic<bool> hang_up_{false};
  std::atomic<bool> stop_{false};
  std::mutex lifecycle_;
  std::thread thread_;
};

}  // namespace sim
