// WakeFd: an eventfd that one thread signals to wake another out of a poll, for example the
// socket thread's wait on its socket when a request is posted or the thread is to end.
//
// Any thread may Signal; the thread that polls Fd drains it. A signal is never lost: it stays
// until drained, however many came.
#pragma once

#include "platform/unique_fd.h"

namespace platform {

class WakeFd {
 public:
  WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  [[nodiscard]] bool Valid() const { return fd_.Valid(); }
  // The descriptor to poll for POLLIN.
  [[nodiscard]] int Fd() const { return fd_.Get(); }
  void Signal() const;
  // Waits until signalled (not drained here) or timeout_ms passed (-1: no limit); true when
  // signalled. A pause that an end of the thread cuts short.
  [[nodiscard]] bool Wait(int timeout_ms) const;
  // Clears every signal so far; true when there was one.
  bool Drain() const;

 private:
  UniqueFd fd_;
};

}  // namespace platform
