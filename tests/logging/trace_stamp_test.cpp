// The trace line's time stamp, built by hand, against the printf form it replaces: every
// millisecond of the seconds around a boundary, in both programs' forms, with the broken-down time
// taken from the cache that calls gmtime once a second; and the text helpers (printf-style around
// the small buffer's size, lines built from pieces) against printf.
#include "logging/trace_stamp.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logging/text_format.h"

namespace trace_stamp_test {

std::string PrintfStamp(const platform::TimeOfDay& when, bool ms_left_aligned) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ms_left_aligned ? "[%02d:%02d:%02d.%-3d]" : "[%02d:%02d:%02d.%03d]", when.hour,
                when.minute, when.second, when.millisecond);
  return stamp;
}

std::string HandStamp(const platform::TimeOfDay& when, bool ms_left_aligned) {
  std::string out = "text before ";
  AppendTraceStamp(out, when, ms_left_aligned);
  return out.substr(12);
}

std::int64_t EpochSecondOf(int year, int month, int day, int hour, int minute, int second) {
  tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return ::timegm(&utc);
}

TEST(TraceStamp, EqualsPrintfForEveryMillisecondAcrossSecondBoundaries) {
  struct Case {
    const char* name;
    std::int64_t first;  // the seconds are first, first + 1, then first again (a clock set back)
  };
  const std::vector<Case> cases = {
      {"into a new year", EpochSecondOf(1999, 12, 31, 23, 59, 59)},
      {"within a minute", EpochSecondOf(2026, 12, 17, 12, 34, 56)},
      {"into a new hour", EpochSecondOf(2027, 3, 1, 9, 59, 59)},
  };
  for (const bool left_aligned : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (left_aligned ? ", left-aligned" : ""));
      UtcTimeOfDayCache cache;
      int compared = 0;
      for (const std::int64_t second : {c.first, c.first + 1, c.first}) {
        const time_t whole = static_cast<time_t>(second);
        tm utc{};
        ::gmtime_r(&whole, &utc);
        for (int ms = 0; ms < 1000; ++ms) {
          // The last nanosecond of the millisecond still belongs to it.
          const platform::TimeOfDay when = cache.At(second, ms * 1'000'000L + 999'999);
          const platform::TimeOfDay expected{utc.tm_hour, utc.tm_min, utc.tm_sec, ms};
          ASSERT_EQ(HandStamp(when, left_aligned), PrintfStamp(expected, left_aligned)) << "second " << second;
          ++compared;
        }
      }
      EXPECT_EQ(compared, 3000);
    }
  }
}

TEST(TraceStamp, ValuesOutsideTheFieldsReadAsPrintfWritesThem) {
  const std::vector<platform::TimeOfDay> cases = {
      {100, 0, 0, 0}, {0, 0, 0, 1000}, {-1, 2, 3, 4}, {1, 2, 3, -5}, {99, 99, 99, 999}, {7, 123, 5, 42},
  };
  for (const platform::TimeOfDay& when : cases) {
    for (const bool left_aligned : {false, true}) {
      SCOPED_TRACE(PrintfStamp(when, left_aligned));
      EXPECT_EQ(HandStamp(when, left_aligned), PrintfStamp(when, left_aligned));
    }
  }
}

TEST(TraceStamp, NowIsTheSystemsUtcTimeOfDay) {
  UtcTimeOfDayCache cache;
  // The seconds are read from the same clock as the cache's: time() reads a coarser one, which may
  // still name the second before while the fine clock has already turned.
  const auto seconds_now = [] {
    timespec at{};
    ::clock_gettime(CLOCK_REALTIME, &at);
    return static_cast<time_t>(at.tv_sec);
  };
  for (int attempt = 0; attempt < 3; ++attempt) {  // again if the second turned meanwhile
    const time_t before = seconds_now();
    const platform::TimeOfDay now = cache.Now();
    if (seconds_now() != before) continue;
    tm utc{};
    ::gmtime_r(&before, &utc);
    EXPECT_EQ(now.hour, utc.tm_hour);
    EXPECT_EQ(now.minute, utc.tm_min);
    EXPECT_EQ(now.second, utc.tm_sec);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
    return;
  }
  FAIL() << "the second turned during every attempt";
}

TEST(FormatText, TextsOfEveryLengthAroundTheSmallBuffer) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{254}, std::size_t{255},
                                    std::size_t{256}, std::size_t{257}, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'q');
    EXPECT_EQ(FormatText("%s", text.c_str()), text);
    EXPECT_EQ(FormatText("#%d %s.", 7, text.c_str()), "#7 " + text + ".");
  }
  EXPECT_EQ(FormatText("%ld bytes", 1507328L), "1507328 bytes");
  EXPECT_EQ(FormatText("%02d:%02d.%02ld", 1, 2, 5L), "01:02.05");
}

TEST(FormatText, PiecesReadAsPrintfWritesThem) {
  struct Case {
    long began;
    int count;
    std::string_view end;
  };
  const std::vector<Case> cases = {
      {0, 1, "ZCRCG"}, {602112, 589, "ZCRCQ"}, {-1, -2147483647 - 1, ""}, {9223372036854775807L, 2147483647, "ZCRCW"},
      {-9223372036854775807L - 1, 0, "x"},
  };
  std::string line = "left over from the line before, longer than any line here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.began);
    const std::string end(c.end);
    AssignPieces(line, {"  Sub Packet #", c.count, " received (", c.end, ") : ", c.began, "(size:", 1024, ")..."});
    EXPECT_EQ(line, FormatText("  Sub Packet #%d received (%s) : %ld(size:%d)...", c.count, end.c_str(), c.began, 1024));
  }
}

}  // namespace trace_stamp_test
