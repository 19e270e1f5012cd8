// The time stamp in front of every trace line: "[hh:mm:ss.mmm]", or with the milliseconds
// left-aligned, "[hh:mm:ss.7  ]", as swlift writes it. Built by hand straight into the line: a
// transfer writes several lines per sub-packet, and a printf and a gmtime per line cost more than
// everything else the line does.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

// Appends the stamp of a time of day; the same text as "[%02d:%02d:%02d.%03d]" (left-aligned:
// "[%02d:%02d:%02d.%-3d]") would give, for any values.
void AppendTraceStamp(std::string& out, const platform::TimeOfDay& when, bool ms_left_aligned);

// The UTC time of day, with the broken-down hours, minutes and seconds kept from the last call:
// gmtime runs only when the second has changed since. Not thread-safe: its owner serialises calls.
class UtcTimeOfDayCache {
 public:
  // Now, from the system's real-time clock.
  [[nodiscard]] platform::TimeOfDay Now();
  // A moment given as seconds and nanoseconds since the epoch.
  [[nodiscard]] platform::TimeOfDay At(std::int64_t seconds, long nanoseconds);

 private:
  std::int64_t second_ = INT64_MIN;
  platform::TimeOfDay time_{};
};
