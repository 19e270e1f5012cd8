// The USB device's removal notice. The vendor library tells of a removal by writing one byte to a
// descriptor it was given at the open, at any moment and from a thread of its own, possibly long
// after the session that registered it has ended (a library may keep the number it was given).
// So the descriptor it gets is the write end of one notification pipe for the whole process,
// made at the first registration and never closed: a late notice lands in that pipe and never in
// a file or socket that happens to reuse a closed number.
//
// UsbRemovalWatch (one per session) throws away notices left from before, then waits on the pipe
// and marks Removed() and calls on_removed once, on its own thread, when a notice arrives. A
// library call that failed asks PollNow, which looks at the pipe itself: whoever meets the notice
// first marks it, so a failure caused by the removal is always seen as the removal.
//
// Threads: Start and Stop on the owner's thread (Stop joins the watch thread); Removed and PollNow
// from any thread. on_removed must not block and must not call back into the watch.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/wake_fd.h"

// The descriptor the library writes its notice to (made at the first call, never closed); -1
// when the pipe could not be made.
[[nodiscard]] int UsbNotificationFd();

class UsbRemovalWatch {
 public:
  UsbRemovalWatch() = default;
  ~UsbRemovalWatch();  // stops the watch
  UsbRemovalWatch(const UsbRemovalWatch&) = delete;
  UsbRemovalWatch& operator=(const UsbRemovalWatch&) = delete;

  // Throws away notices still in the pipe, clears the mark and starts waiting. The descriptor to
  // register with the library; -1 when there is none (the device then works without a notice).
  [[nodiscard]] int Start(std::function<void()> on_removed);
  // Ends the wait and joins the thread. A notice that comes later stays in the pipe until the next
  // Start throws it away.
  void Stop();

  [[nodiscard]] bool Removed() const { return removed_.load(); }
  // Looks at the pipe now (a library call failed): marks the removal when a notice is there. True
  // when the device is known to be removed.
  bool PollNow();

 private:
  void Watch();
  // Reads every notice in the pipe; true when there was one. With lock_ held.
  bool TakeNotices();
  // With lock_ held.
  void Mark();

  std::mutex lock_;  // one reader of the pipe at a time, and the mark with the read
  std::function<void()> on_removed_;
  std::atomic<bool> removed_{false};
  platform::WakeFd wake_;
  std::thread thread_;
};
