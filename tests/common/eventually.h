// Waiting in a test for something another thread does: the condition is polled every millisecond
// until it holds or the patience runs out.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

[[nodiscard]] inline bool Eventually(const std::function<bool()>& condition,
                                     std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
