// IsdnFrameQueue: the whole frames the exchange sent that a later step reads (DATABASE_RES, the
// download's data blocks), oldest first. Each entry takes its bytes and two more for its length
// from the queue's room; a frame that does not fit is not stored at all, so a reader never finds
// a short or broken entry, only the frames that came whole.
//
// Threads: the session worker only (the dispatcher fills it inside the wait's poll of CAPI).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

inline constexpr std::size_t kIsdnRecvQueueSize = 16384;

class IsdnFrameQueue {
 public:
  explicit IsdnFrameQueue(std::size_t capacity = kIsdnRecvQueueSize) : capacity_(capacity) {}

  // New room of capacity bytes; every frame held is dropped.
  void SetSize(std::size_t capacity);
  void Reset();

  // Stores the frame whole, or nothing when it does not fit (false).
  [[nodiscard]] bool Push(std::span<const std::uint8_t> frame);
  // The oldest frame, or null.
  [[nodiscard]] const std::vector<std::uint8_t>* Front() const;
  void Pop();
  // Takes the oldest frame.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> Take();

  [[nodiscard]] bool Empty() const { return frames_.empty(); }
  [[nodiscard]] std::size_t Frames() const { return frames_.size(); }
  [[nodiscard]] std::size_t UsedBytes() const { return used_; }

 private:
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::deque<std::vector<std::uint8_t>> frames_;
};
