// Time for the maintenance protocol and for trace lines.
//
// Protocol time: every pause and time-out of a session (500 ms cycles, 1 s and 2 s pauses, 6 s
// requests, 60 s dialling) is written in the field's milliseconds and goes through here. Tests may
// let protocol time run faster by a factor, for both ends of a link at once, so that a session that
// takes half a minute at a site takes a second in a test. The programs never change the factor.
//
// Wall time: the time of day for trace lines and the local date for the trace file's start stamp.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

using Millis = std::chrono::milliseconds;

// Protocol time runs this many times faster than real time (1 = real time). Thread-safe.
void SetProtocolSpeedUp(double factor);
[[nodiscard]] double ProtocolSpeedUp();

// The real duration that a protocol duration takes now.
[[nodiscard]] std::chrono::nanoseconds ToRealTime(Millis protocol);

// Sleeps for a protocol duration.
void Pause(Millis protocol);

// Pauses of a sender in a row (one after each piece it sends). Each ends its length after the end
// of the one before while that moment is still ahead, else its length from now: a wake-up that
// comes late (timer slack, a busy processor) shortens the next pause instead of lengthening every
// one of thousands, so the pauses keep their length on average. Used by one thread.
class PauseTrain {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Where the train reads the time and how it sleeps: the steady clock, unless a test scripts it.
  struct TimeSource {
    std::function<TimePoint()> now;
    std::function<void(TimePoint)> sleep_until;
  };

  PauseTrain();
  explicit PauseTrain(TimeSource time);
  void Pause(Millis protocol);

 private:
  TimeSource time_;
  TimePoint last_end_{};
};

// A point in the future, given in protocol time, that a loop of waits can count down to.
class Deadline {
 public:
  explicit Deadline(Millis protocol);
  // Protocol time that starts only after a real delay (a device's own time, which no speed-up
  // shortens: bytes still waiting in a port to go out).
  Deadline(Millis protocol, std::chrono::nanoseconds real_delay);
  // The same, counted from an earlier moment than now.
  Deadline(Millis protocol, std::chrono::nanoseconds real_delay, std::chrono::steady_clock::time_point from);
  [[nodiscard]] bool Expired() const;
  [[nodiscard]] std::chrono::nanoseconds RemainingReal() const;
  // Remaining real time as a poll() time-out in whole milliseconds (rounded up, never negative).
  [[nodiscard]] int RemainingPollMs() const;

 private:
  std::chrono::steady_clock::time_point end_;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct LocalStamp {
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
};

// The current system time of day in UTC, with milliseconds.
[[nodiscard]] TimeOfDay UtcTimeOfDay();

// The current local month, day, hour and minute.
[[nodiscard]] LocalStamp LocalNow();

}  // namespace platform
