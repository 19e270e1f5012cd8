// Tests of Event, the stand-in for Win32 event objects: auto- and manual-reset semantics, timed
// waits in protocol time, waiting on several events, and wake-ups across threads.
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace event_test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Long enough that a wake-up that should come never fails the test by timing, short enough that a
// missing wake-up fails it in reasonable time instead of hanging.
constexpr Millis kGenerous{10'000};

// Waits (really) until pred holds or a few seconds passed.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto end = SteadyClock::now() + 5s;
  while (!pred()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class EventTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProtocolSpeedUp(1.0); }
};

TEST_F(EventTest, AutoResetIsTakenByOneWait) {
  Event event(Event::Mode::kAutoReset);
  EXPECT_FALSE(event.IsSet());
  event.Set();
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(Millis{0}));
  EXPECT_FALSE(event.IsSet()) << "the wait that takes it clears it";
  EXPECT_FALSE(event.Wait(Millis{0}));
}

TEST_F(EventTest, ManualResetStaysSetUntilReset) {
  Event event(Event::Mode::kManualReset);
  event.Set();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(event.Wait(Millis{0})) << "wait " << i;
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(Millis{0}));
}

TEST_F(EventTest, InitialStateAndRepeatedSet) {
  Event auto_set(Event::Mode::kAutoReset, true);
  Event manual_set(Event::Mode::kManualReset, true);
  EXPECT_TRUE(auto_set.Wait(Millis{0}));
  EXPECT_TRUE(manual_set.Wait(Millis{0}));
  EXPECT_TRUE(manual_set.IsSet());

  // Setting an event twice before anyone waits is one signal, as with Win32 events.
  auto_set.Set();
  auto_set.Set();
  EXPECT_TRUE(auto_set.Wait(Millis{0}));
  EXPECT_FALSE(auto_set.Wait(Millis{0}));
}

TEST_F(EventTest, ResetOfAnUnsetEventAndResetBeforeWait) {
  Event event(Event::Mode::kAutoReset);
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.Wait(Millis{0}));
}

TEST_F(EventTest, AutoResetWakesOneWaiterPerSet) {
  Event event(Event::Mode::kAutoReset);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kGenerous)) ++woken;
    });
  }

  for (int expected = 1; expected <= 3; ++expected) {
    event.Set();
    if (!Eventually([&] { return woken.load() == expected; })) {
      ADD_FAILURE() << "no waiter woke after Set " << expected;
      break;  // the waiters end by their time-out
    }
    // Give any wrongly woken second waiter time to show up.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(woken.load(), expected);
    EXPECT_FALSE(event.IsSet());
  }
  for (std::thread& waiter : waiters) waiter.join();
}

TEST_F(EventTest, ManualResetWakesAllWaiters) {
  Event event(Event::Mode::kManualReset);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kGenerous)) ++woken;
    });
  }
  std::this_thread::sleep_for(20ms);
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_TRUE(event.IsSet());
}

TEST_F(EventTest, SetFromAnotherThreadWakesAnInfiniteWait) {
  Event event(Event::Mode::kAutoReset);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.Set();
  });
  EXPECT_TRUE(event.Wait());
  setter.join();
  EXPECT_FALSE(event.IsSet());
}

TEST_F(EventTest, SetFromAnotherThreadWakesATimedWaitEarly) {
  Event event(Event::Mode::kManualReset);
  const auto start = SteadyClock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.Set();
  });
  EXPECT_TRUE(event.Wait(kGenerous));
  setter.join();
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

TEST_F(EventTest, TimedWaitTimesOutAfterItsTime) {
  Event event(Event::Mode::kAutoReset);
  const auto start = SteadyClock::now();
  EXPECT_FALSE(event.Wait(Millis{80}));
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, 80ms);
  EXPECT_LT(took, 2s);
}

TEST_F(EventTest, TimedWaitRespectsTheProtocolSpeedUp) {
  // A 6 s request time-out at 30 times speed takes 200 ms.
  SetProtocolSpeedUp(30.0);
  Event event(Event::Mode::kManualReset);
  const auto start = SteadyClock::now();
  EXPECT_FALSE(event.Wait(Millis{6000}));
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, 195ms);
  EXPECT_LT(took, 3s) << "the wait ran in field time";
}

TEST_F(EventTest, ZeroWaitDoesNotBlock) {
  Event event(Event::Mode::kAutoReset);
  const auto start = SteadyClock::now();
  EXPECT_FALSE(event.Wait(Millis{0}));
  EXPECT_EQ(Event::WaitAny({&event}, Millis{0}), -1);
  EXPECT_LT(SteadyClock::now() - start, 1s);
}

TEST_F(EventTest, WaitAnyReturnsTheIndexOfTheSignalledEvent) {
  struct Case {
    const char* name;
    std::vector<int> set;  // indexes set before the wait
    int taken;
    std::vector<bool> still_set;
  };
  // Events 0 and 2 are auto-reset, 1 is manual-reset.
  const std::vector<Case> cases = {
      {"none", {}, -1, {false, false, false}},
      {"middle (manual stays set)", {1}, 1, {false, true, false}},
      {"last (auto is cleared)", {2}, 2, {false, false, false}},
      {"first and last: the first wins, the last keeps its signal", {0, 2}, 0, {false, false, true}},
      {"all", {0, 1, 2}, 0, {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event first(Event::Mode::kAutoReset);
    Event manual(Event::Mode::kManualReset);
    Event last(Event::Mode::kAutoReset);
    Event* events[] = {&first, &manual, &last};
    for (int index : c.set) events[index]->Set();

    EXPECT_EQ(Event::WaitAny({&first, &manual, &last}, Millis{20}), c.taken);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i]->IsSet(), c.still_set[static_cast<std::size_t>(i)]) << "event " << i;
  }
}

TEST_F(EventTest, WaitAnyTimesOutWithMinusOne) {
  SetProtocolSpeedUp(20.0);
  Event done(Event::Mode::kAutoReset);
  Event failed(Event::Mode::kAutoReset);
  const auto start = SteadyClock::now();
  EXPECT_EQ(Event::WaitAny({&done, &failed}, Millis{2000}), -1);
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, 95ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(EventTest, WaitAnyIsWokenBySetFromAnotherThread) {
  // A session waits on a request's "done" and "failed" pair while the socket thread answers.
  Event done(Event::Mode::kAutoReset);
  Event failed(Event::Mode::kAutoReset);
  std::thread answerer([&] {
    std::this_thread::sleep_for(20ms);
    failed.Set();
  });
  EXPECT_EQ(Event::WaitAny({&done, &failed}, kGenerous), 1);
  answerer.join();
  EXPECT_FALSE(failed.IsSet());
  EXPECT_FALSE(done.IsSet());
}

TEST_F(EventTest, ManyThreadsSettingAndTakingLoseNoSignal) {
  // Each Set is followed by the taking of it before the next: every signal must be taken once.
  Event request(Event::Mode::kAutoReset);
  Event answer(Event::Mode::kAutoReset);
  constexpr int kRounds = 500;
  std::atomic<int> served{0};
  std::thread server([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!request.Wait(kGenerous)) return;
      ++served;
      answer.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    request.Set();
    if (!answer.Wait(kGenerous)) {
      ADD_FAILURE() << "no answer in round " << i;
      break;  // the server ends by its time-out
    }
  }
  server.join();
  EXPECT_EQ(served.load(), kRounds);
}

}  // namespace event_test
}  // namespace platform
