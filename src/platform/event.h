// Event: the stand-in for a Win32 event object. Auto-reset events wake one waiter and clear
// themselves; manual-reset events stay signalled until Reset. Waits take protocol time
// (platform/clock), so a sped-up test shortens them too.
//
// Any thread may call any member; WaitAny may wait on events that other threads are setting.
// All events share one lock and condition: the programs have a handful of threads, and a single
// condition makes waiting on several events at once simple and free of lost wake-ups.
#pragma once

#include <initializer_list>

#include "platform/clock.h"

namespace platform {

class Event {
 public:
  enum class Mode { kAutoReset, kManualReset };
  static constexpr Millis kInfinite{-1};

  explicit Event(Mode mode, bool signalled = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  [[nodiscard]] bool IsSet() const;

  // True when the event was signalled within the time-out (kInfinite: no limit). An auto-reset
  // event is cleared by the wait that takes it.
  [[nodiscard]] bool Wait(Millis timeout = kInfinite);

  // Index of the first signalled event in the list, or -1 when the time-out passed first.
  [[nodiscard]] static int WaitAny(std::initializer_list<Event*> events, Millis timeout = kInfinite);

 private:
  bool TakeLocked();

  const Mode mode_;
  bool signalled_;
};

}  // namespace platform
