// The one place that knows system-call quirks: a call interrupted by a signal is simply made again.
#pragma once

#include <cerrno>
#include <utility>

namespace platform {

// Calls fn until it fails with something other than EINTR; returns its last result.
template <typename Fn>
auto RetryAfterSignal(Fn&& fn) -> decltype(fn()) {
  decltype(fn()) result;
  do {
    result = fn();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace platform
