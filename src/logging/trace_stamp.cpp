#include "logging/trace_stamp.h"

#include <time.h>

#include <cstdio>

namespace {

bool InRange(int value, int most) { return value >= 0 && value <= most; }

void PutTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void AppendTraceStamp(std::string& out, const platform::TimeOfDay& when, bool ms_left_aligned) {
  // A clock handed in by a test may say anything: what the fields below cannot hold goes the slow
  // way, so that the text is always printf's.
  if (!InRange(when.hour, 99) || !InRange(when.minute, 99) || !InRange(when.second, 99) ||
      !InRange(when.millisecond, 999)) {
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, ms_left_aligned ? "[%02d:%02d:%02d.%-3d]" : "[%02d:%02d:%02d.%03d]",
                                when.hour, when.minute, when.second, when.millisecond);
    out.append(stamp, static_cast<std::size_t>(n));
    return;
  }
  char stamp[14] = {'[', 0, 0, ':', 0, 0, ':', 0, 0, '.', 0, 0, 0, ']'};
  PutTwoDigits(stamp + 1, when.hour);
  PutTwoDigits(stamp + 4, when.minute);
  PutTwoDigits(stamp + 7, when.second);
  const int ms = when.millisecond;
  char* digits = stamp + 10;
  if (!ms_left_aligned || ms >= 100) {
    digits[0] = static_cast<char>('0' + ms / 100);
    PutTwoDigits(digits + 1, ms % 100);
  } else if (ms >= 10) {
    PutTwoDigits(digits, ms);
    digits[2] = ' ';
  } else {
    digits[0] = static_cast<char>('0' + ms);
    digits[1] = ' ';
    digits[2] = ' ';
  }
  out.append(stamp, sizeof stamp);
}

platform::TimeOfDay UtcTimeOfDayCache::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return At(now.tv_sec, now.tv_nsec);
}

platform::TimeOfDay UtcTimeOfDayCache::At(std::int64_t seconds, long nanoseconds) {
  if (seconds != second_) {
    const time_t whole = static_cast<time_t>(seconds);
    tm utc{};
    ::gmtime_r(&whole, &utc);
    time_ = platform::TimeOfDay{utc.tm_hour, utc.tm_min, utc.tm_sec, 0};
    second_ = seconds;
  }
  platform::TimeOfDay when = time_;
  when.millisecond = static_cast<int>(nanoseconds / 1'000'000);
  return when;
}
