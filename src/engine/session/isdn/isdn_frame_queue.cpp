// IsdnFrameQueue: whole frames, bounded by the bytes they and their lengths take.
#include "engine/session/isdn/isdn_frame_queue.h"

#include <utility>

namespace {
// Each entry counts its 16-bit length as well, as a byte queue of length-prefixed frames would.
constexpr std::size_t kEntryOverhead = 2;
}  // namespace

void IsdnFrameQueue::SetSize(std::size_t capacity) {
  capacity_ = capacity;
  Reset();
}

void IsdnFrameQueue::Reset() {
  frames_.clear();
  used_ = 0;
}

bool IsdnFrameQueue::Push(std::span<const std::uint8_t> frame) {
  const std::size_t need = frame.size() + kEntryOverhead;
  if (need > capacity_ - used_) return false;
  frames_.emplace_back(frame.begin(), frame.end());
  used_ += need;
  return true;
}

const std::vector<std::uint8_t>* IsdnFrameQueue::Front() const { return frames_.empty() ? nullptr : &frames_.front(); }

void IsdnFrameQueue::Pop() {
  if (frames_.empty()) return;
  used_ -= frames_.front().size() + kEntryOverhead;
  frames_.pop_front();
}

std::optional<std::vector<std::uint8_t>> IsdnFrameQueue::Take() {
  if (frames_.empty()) return std::nullopt;
  std::vector<std::uint8_t> frame = std::move(frames_.front());
  used_ -= frame.size() + kEntryOverhead;
  frames_.pop_front();
  return frame;
}
