// Tests of protocol time (the speed-up that lets a test run a session's pauses and time-outs
// faster) and of the wall-clock readings for trace lines and the start stamp.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "sim/build_kind.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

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

// A sender's pauses in a row keep their length on average: the work between them, and a wake-up
// that comes late, shorten the next pause instead of adding to every one.
TEST_F(ClockTest, PauseTrainEndsEachPauseItsLengthAfterThePreviousEnd) {
  constexpr int kPauses = 50;
  PauseTrain train;
  const auto start = SteadyClock::now();
  for (int i = 0; i < kPauses; ++i) {
    train.Pause(Millis{4});
    std::this_thread::sleep_for(1ms);  // the next sub-packet's work
  }
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, kPauses * 4ms);
  // Plain pauses would take 5 ms and more each: 250 ms.
  if (testing_support::kTimingIsFaithful) {
    EXPECT_LT(took, kPauses * 4ms + 45ms);
  }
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

}  // namespace
}  // namespace platform
