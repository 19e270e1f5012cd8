// NoticePump: the thread on which a telephony service hands its notices (LineMessage) to the
// usages' callbacks, one at a time and in the order they were posted, and the sleep of a dialling
// loop until the next one has been handled (WaitForMessage).
//
// Threads: every call may come from any thread, the pump's own included (a callback may post).
// RemoveUsage waits for the usage's callback if it is running on another thread, so no callback
// of a removed usage runs after it returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/telephony/telephony.h"

namespace platform::telephony {

class NoticePump {
 public:
  NoticePump();
  ~NoticePump();
  NoticePump(const NoticePump&) = delete;
  NoticePump& operator=(const NoticePump&) = delete;

  void AddUsage(UsageId usage, LineCallback callback);
  // Forgets the usage and the notices still queued for it.
  void RemoveUsage(UsageId usage);
  // Queues a notice for the usage; ignored when there is no such usage.
  void Post(UsageId usage, const LineMessage& message);
  // True as soon as a notice for the usage has been handled since the last wait that returned
  // true (a notice handled just before the wait began is not lost); false after timeout.
  [[nodiscard]] bool WaitForMessage(UsageId usage, Millis timeout);

 private:
  struct Usage {
    LineCallback callback;
    std::uint32_t unseen = 0;  // notices handled since the last successful wait
  };
  struct Queued {
    UsageId usage;
    LineMessage message;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<UsageId, Usage> usages_;
  std::deque<Queued> queue_;
  UsageId delivering_ = 0;  // the usage whose callback runs now, 0 for none
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::telephony
