#include "platform/clock.h"

#include <algorithm>

#include <atomic>
#include <ctime>
#include <thread>
#include <utility>

namespace platform {
namespace {

std::atomic<double> g_speed_up{1.0};

}  // namespace

void SetProtocolSpeedUp(double factor) { g_speed_up.store(factor > 0 ? factor : 1.0); }

double ProtocolSpeedUp() { return g_speed_up.load(); }

std::chrono::nanoseconds ToRealTime(Millis protocol) {
  if (protocol.count() <= 0) return std::chrono::nanoseconds{0};
  const double real_ns = static_cast<double>(std::chrono::nanoseconds(protocol).count()) / ProtocolSpeedUp();
  return std::chrono::nanoseconds{static_cast<long long>(real_ns)};
}

void Pause(Millis protocol) { std::this_thread::sleep_for(ToRealTime(protocol)); }

PauseTrain::PauseTrain()
    : PauseTrain(TimeSource{[] { return std::chrono::steady_clock::now(); },
                            [](TimePoint end) { std::this_thread::sleep_until(end); }}) {}

PauseTrain::PauseTrain(TimeSource time) : time_(std::move(time)) {}

void PauseTrain::Pause(Millis protocol) {
  const auto length = ToRealTime(protocol);
  const auto now = time_.now();
  auto end = last_end_ + length;
  if (end <= now) end = now + length;
  time_.sleep_until(end);
  last_end_ = end;
}

Deadline::Deadline(Millis protocol) : end_(std::chrono::steady_clock::now() + ToRealTime(protocol)) {}

Deadline::Deadline(Millis protocol, std::chrono::nanoseconds real_delay)
    : Deadline(protocol, real_delay, std::chrono::steady_clock::now()) {}

Deadline::Deadline(Millis protocol, std::chrono::nanoseconds real_delay, std::chrono::steady_clock::time_point from)
    : end_(from + std::max(real_delay, std::chrono::nanoseconds(0)) + ToRealTime(protocol)) {}

bool Deadline::Expired() const { return std::chrono::steady_clock::now() >= end_; }

std::chrono::nanoseconds Deadline::RemainingReal() const {
  const auto left = end_ - std::chrono::steady_clock::now();
  return left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left) : std::chrono::nanoseconds{0};
}

int Deadline::RemainingPollMs() const {
  const auto left = RemainingReal();
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(ms);
}

TimeOfDay UtcTimeOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  return TimeOfDay{utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(now.tv_nsec / 1'000'000)};
}

LocalStamp LocalNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return LocalStamp{local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

}  // namespace platform
