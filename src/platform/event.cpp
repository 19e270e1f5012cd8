#include "platform/event.h"

#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

std::mutex& EventLock() {
  static std::mutex lock;
  return lock;
}

std::condition_variable& EventSignal() {
  static std::condition_variable signal;
  return signal;
}

template <typename Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, Millis timeout, Ready ready) {
  if (timeout == Event::kInfinite) {
    EventSignal().wait(lock, ready);
    return true;
  }
  return EventSignal().wait_for(lock, ToRealTime(timeout), ready);
}

}  // namespace

Event::Event(Mode mode, bool signalled) : mode_(mode), signalled_(signalled) {}

void Event::Set() {
  {
    std::lock_guard lock(EventLock());
    signalled_ = true;
  }
  EventSignal().notify_all();
}

void Event::Reset() {
  std::lock_guard lock(EventLock());
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(EventLock());
  return signalled_;
}

bool Event::TakeLocked() {
  if (!signalled_) return false;
  if (mode_ == Mode::kAutoReset) signalled_ = false;
  return true;
}

bool Event::Wait(Millis timeout) {
  std::unique_lock lock(EventLock());
  return WaitUntil(lock, timeout, [this] { return TakeLocked(); });
}

int Event::WaitAny(std::initializer_list<Event*> events, Millis timeout) {
  std::unique_lock lock(EventLock());
  int taken = -1;
  WaitUntil(lock, timeout, [&] {
    int index = 0;
    for (Event* event : events) {
      if (event->TakeLocked()) {
        taken = index;
        return true;
      }
      ++index;
    }
    return false;
  });
  return taken;
}

}  // namespace platform
