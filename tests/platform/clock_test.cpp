// Tests of protocol time (the speed-up that lets a test run a session's pauses and time-outs
// faster) and of the wall-clock readings for trace lines and the start stamp.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace clock_test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProtocolSpeedUp(1.0); }
};

TEST_F(ClockTest, RealTimeOfAProtocolDuration) {
  struct Case {
    double speed_up;
    Millis protocol;
    std::chrono::nanoseconds real;
  };
  const std::vector<Case> cases = {
      {1.0, Millis{500}, 500ms},     {1.0, Millis{60'000}, 60s},  {10.0, Millis{6000}, 600ms},
      {30.0, Millis{30'000}, 1s},    {4.0, Millis{1}, 250us},     {1.0, Millis{0}, 0ns},
      {10.0, Millis{-5}, 0ns},  // a deadline already passed waits not at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protocol.count() << " ms at speed-up " << c.speed_up);
    SetProtocolSpeedUp(c.speed_up);
    EXPECT_EQ(ProtocolSpeedUp(), c.speed_up);
    EXPECT_EQ(ToRealTime(c.protocol), c.real);
  }
}

TEST_F(ClockTest, FactorThatIsNotPositiveMeansRealTime) {
  // A factor of zero would make every wait endless; a negative one makes no sense.
  for (const double factor : {0.0, -2.0}) {
    SCOPED_TRACE(factor);
    SetProtocolSpeedUp(10.0);
    SetProtocolSpeedUp(factor);
    EXPECT_EQ(ProtocolSpeedUp(), 1.0);
    EXPECT_EQ(ToRealTime(Millis{500}), 500ms);
  }
}

TEST_F(ClockTest, PauseTakesItsProtocolTime) {
  const auto start = SteadyClock::now();
  Pause(Millis{50});
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 2s);
}

// A train on a scripted clock: "work" moves the time on, and each sleep ends at its target plus a
// lateness the case chooses (a busy processor's late wake-up).
class ScriptedTrain {
 public:
  ScriptedTrain()
      : train_(PauseTrain::TimeSource{[this] { return now_; },
                                      [this](PauseTrain::TimePoint end) {
                                        now_ = std::max(now_, end) + late_next_;
                                        late_next_ = {};
                                      }}) {}

  // Pauses, and gives how far from the start the pause ended.
  std::chrono::nanoseconds Pause(Millis length, std::chrono::nanoseconds late_by = {}) {
    late_next_ = late_by;
    train_.Pause(length);
    return now_ - kStart;
  }
  void Work(std::chrono::nanoseconds took) { now_ += took; }

 private:
  static constexpr PauseTrain::TimePoint kStart{std::chrono::hours(1)};
  PauseTrain::TimePoint now_ = kStart;
  std::chrono::nanoseconds late_next_{};
  PauseTrain train_;
};

// A sender's pauses in a row keep their length on average: the work between them, and a wake-up
// that comes late, shorten the next pause instead of adding to every one; a gap longer than a
// pause starts the train anew.
TEST_F(ClockTest, PauseTrainEndsEachPauseItsLengthAfterThePreviousEnd) {
  struct Case {
    const char* name;
    int late_pause;                     // this pause's wake-up comes late (-1: none)
    std::chrono::nanoseconds late_by;
    int gap_after;                      // after this pause the work takes 20 ms (-1: never)
    std::vector<std::chrono::milliseconds> expected_ends;  // of pauses 0 to 5
  };
  const Case cases[] = {
      {"work between pauses", -1, {}, -1, {4ms, 8ms, 12ms, 16ms, 20ms, 24ms}},
      {"one late wake-up", 2, 2ms, -1, {4ms, 8ms, 14ms, 16ms, 20ms, 24ms}},
      {"a gap starts anew", -1, {}, 2, {4ms, 8ms, 12ms, 36ms, 40ms, 44ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTrain train;
    std::vector<std::chrono::milliseconds> ends;
    for (int i = 0; i < 6; ++i) {
      const auto end = train.Pause(Millis{4}, i == c.late_pause ? c.late_by : std::chrono::nanoseconds{});
      ends.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(end));
      train.Work(i == c.gap_after ? 20ms : 1ms);  // the next sub-packet's work
    }
    EXPECT_EQ(ends, c.expected_ends);
  }
}

// The same on the real clock: the train sleeps at least the pauses' sum. How much more depends on
// how late a busy machine wakes the thread; the rule itself is the scripted test's.
TEST_F(ClockTest, PauseTrainSleepsItsPausesOnTheRealClock) {
  constexpr int kPauses = 50;
  PauseTrain train;
  const auto start = SteadyClock::now();
  for (int i = 0; i < kPauses; ++i) {
    train.Pause(Millis{4});
    std::this_thread::sleep_for(1ms);  // the next sub-packet's work
  }
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, kPauses * 4ms);
  EXPECT_LT(took, 2s);
}

TEST_F(ClockTest, PauseTrainPausesWholeAfterAGap) {
  PauseTrain train;
  train.Pause(Millis{4});
  std::this_thread::sleep_for(20ms);  // longer than a pause: the train starts anew
  const auto start = SteadyClock::now();
  train.Pause(Millis{4});
  EXPECT_GE(SteadyClock::now() - start, 4ms);
}

TEST_F(ClockTest, SpeedUpShortensPause) {
  // The 2000 ms pause between a session's steps, at 20 times speed.
  SetProtocolSpeedUp(20.0);
  const auto start = SteadyClock::now();
  Pause(Millis{2000});
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1500ms) << "the pause ran in field time";
}

TEST_F(ClockTest, SpeedUpShortensDeadline) {
  SetProtocolSpeedUp(10.0);
  const auto start = SteadyClock::now();
  const Deadline deadline(Millis{1000});  // 100 ms of real time
  EXPECT_FALSE(deadline.Expired());
  EXPECT_LE(deadline.RemainingReal(), 100ms);
  EXPECT_GT(deadline.RemainingPollMs(), 0);
  EXPECT_LE(deadline.RemainingPollMs(), 100);

  while (!deadline.Expired()) {
    ASSERT_LT(SteadyClock::now() - start, 1500ms) << "the deadline ran in field time";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(SteadyClock::now() - start, 100ms);
  EXPECT_EQ(deadline.RemainingReal(), 0ns);
  EXPECT_EQ(deadline.RemainingPollMs(), 0);
}

TEST_F(ClockTest, DeadlineInRealTime) {
  const Deadline deadline(Millis{1500});
  EXPECT_FALSE(deadline.Expired());
  // Rounded up to whole milliseconds: never more than the whole time, barely less at once.
  EXPECT_LE(deadline.RemainingPollMs(), 1500);
  EXPECT_GT(deadline.RemainingPollMs(), 1000);
}

TEST_F(ClockTest, ZeroOrPastDeadlineHasExpired) {
  for (const Millis protocol : {Millis{0}, Millis{-100}}) {
    SCOPED_TRACE(protocol.count());
    const Deadline deadline(protocol);
    EXPECT_TRUE(deadline.Expired());
    EXPECT_EQ(deadline.RemainingReal(), 0ns);
    EXPECT_EQ(deadline.RemainingPollMs(), 0);
  }
}

// Puts TZ to a zone nine hours east of UTC for one scope, so that local and UTC times differ.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

int MinuteOfDay(const std::tm& when) { return when.tm_hour * 60 + when.tm_min; }

TEST(WallClockTest, TimeOfDayIsUtcAndStampIsLocal) {
  ScopedTimeZone tokyo("XYZ-9");
  for (int attempt = 0; attempt < 3; ++attempt) {  // again if a minute turned meanwhile
    const std::time_t before = std::time(nullptr);
    const TimeOfDay utc_now = UtcTimeOfDay();
    const LocalStamp local_now = LocalNow();
    const std::time_t after = std::time(nullptr);
    std::tm utc_before{};
    std::tm utc_after{};
    ::gmtime_r(&before, &utc_before);
    ::gmtime_r(&after, &utc_after);
    if (MinuteOfDay(utc_before) != MinuteOfDay(utc_after)) continue;

    EXPECT_EQ(utc_now.hour, utc_before.tm_hour);
    EXPECT_EQ(utc_now.minute, utc_before.tm_min);
    EXPECT_GE(utc_now.second, 0);
    EXPECT_LE(utc_now.second, 60);
    EXPECT_GE(utc_now.millisecond, 0);
    EXPECT_LE(utc_now.millisecond, 999);

    const std::time_t shifted = before + 9 * 3600;
    std::tm expected_local{};
    ::gmtime_r(&shifted, &expected_local);
    EXPECT_EQ(local_now.month, expected_local.tm_mon + 1);
    EXPECT_EQ(local_now.day, expected_local.tm_mday);
    EXPECT_EQ(local_now.hour, expected_local.tm_hour);
    EXPECT_EQ(local_now.minute, expected_local.tm_min);
    return;
  }
  FAIL() << "the minute kept turning";
}

}  // namespace clock_test
}  // namespace platform
