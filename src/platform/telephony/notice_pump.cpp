// The notice thread of a telephony service.
#include "platform/telephony/notice_pump.h"

namespace platform::telephony {

NoticePump::NoticePump() : thread_([this] { Run(); }) {}

NoticePump::~NoticePump() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void NoticePump::AddUsage(UsageId usage, LineCallback callback) {
  const std::lock_guard lock(mutex_);
  usages_[usage] = Usage{std::move(callback), 0};
}

void NoticePump::RemoveUsage(UsageId usage) {
  std::unique_lock lock(mutex_);
  usages_.erase(usage);
  std::erase_if(queue_, [usage](const Queued& queued) { return queued.usage == usage; });
  if (std::this_thread::get_id() != thread_.get_id()) {
    changed_.wait(lock, [&] { return delivering_ != usage; });
  }
  changed_.notify_all();
}

void NoticePump::Post(UsageId usage, const LineMessage& message) {
  {
    const std::lock_guard lock(mutex_);
    if (!usages_.contains(usage)) return;
    queue_.push_back(Queued{usage, message});
  }
  changed_.notify_all();
}

bool NoticePump::WaitForMessage(UsageId usage, Millis timeout) {
  std::unique_lock lock(mutex_);
  const auto seen = [&] {
    const auto it = usages_.find(usage);
    return it == usages_.end() || it->second.unseen > 0;
  };
  if (!changed_.wait_for(lock, ToRealTime(timeout), seen)) return false;
  const auto it = usages_.find(usage);
  if (it == usages_.end()) return false;
  it->second.unseen = 0;
  return true;
}

void NoticePump::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const Queued next = queue_.front();
    queue_.pop_front();
    const auto it = usages_.find(next.usage);
    if (it == usages_.end()) continue;
    const LineCallback callback = it->second.callback;
    delivering_ = next.usage;
    lock.unlock();
    if (callback) callback(next.message);
    lock.lock();
    delivering_ = 0;
    if (const auto after = usages_.find(next.usage); after != usages_.end()) ++after->second.unseen;
    changed_.notify_all();
  }
}

}  // namespace platform::telephony
