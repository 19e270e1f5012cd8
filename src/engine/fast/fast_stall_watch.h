// The guard of a FAST data phase over TCP against an exchange that stops taking or sending the
// data. The stream has no acknowledgement of its own, so without it a transfer could wait for an
// exchange that went quiet, or crawls at a byte a second, without end.
//
// The rule: in every stretch of kStallStretch (10 s, the longest the links wait for an answer)
// at least kLeastBytesPerStretch bytes move, or what is left when that is less. The least rate
// this asks, 2 KiB a second, is far below the slowest network an exchange is reached over (a
// 64 kbit/s line carries 8 KB a second): below it the exchange has stalled.
//
// Threads: the transfer thread only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"

namespace fast {

inline constexpr platform::Millis kStallStretch{10000};
inline constexpr std::uint64_t kLeastBytesPerStretch = 20 * 1024;

class StallWatch {
 public:
  // to_move: the bytes the phase moves in all; the first stretch begins now.
  explicit StallWatch(std::uint64_t to_move) : to_move_(to_move) {}

  // The end of the running stretch: the deadline of every wait in it.
  [[nodiscard]] const platform::Deadline& StretchEnd() const { return end_; }

  // moved: the bytes moved so far. False when the running stretch has ended with too little moved
  // in it; when it has ended with enough, the next one begins now.
  [[nodiscard]] bool KeepsMoving(std::uint64_t moved) {
    if (!end_.Expired()) return true;
    const std::uint64_t left = to_move_ - std::min(to_move_, at_start_);
    const std::uint64_t wanted = std::max<std::uint64_t>(1, std::min(kLeastBytesPerStretch, left));
    if (moved < at_start_ + wanted) return false;
    at_start_ = moved;
    end_ = platform::Deadline(kStallStretch);
    return true;
  }

 private:
  std::uint64_t to_move_;
  std::uint64_t at_start_ = 0;  // moved when the running stretch began
  platform::Deadline end_{kStallStretch};
};

}  // namespace fast
