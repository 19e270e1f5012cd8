#include "engine/core/session_buffers.h"

#include <algorithm>
#include <cstring>

#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

SendBuffer g_SendBuffer;
RecvBuffer g_RecvBuffer;

void SendBuffer::Prepare(int capacity) {
  std::lock_guard guard(lock_);
  capacity_ = std::max(capacity, 1);
  pending_.clear();
  ++generation_;
  pending_.reserve(static_cast<std::size_t>(capacity_));
}

int SendBuffer::CapacityLocked() const {
  return capacity_ > 0 ? capacity_ : platform::Variant().send_buffer_size;
}

bool SendBuffer::Append(std::span<const std::uint8_t> bytes) {
  int count = 0;
  {
    std::lock_guard guard(lock_);
    if (pending_.size() + bytes.size() >= static_cast<std::size_t>(CapacityLocked())) {
      count = -1;
    } else {
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
      count = static_cast<int>(pending_.size());
    }
  }
  if (count < 0) {
    AddStatusLine("SendBuffer is full!");
    return false;
  }
  if (platform::Variant().trace_send_buffer_count) WriteTraceF("g_nCountSendBuffer is %d", count);
  return true;
}

int SendBuffer::Count() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(pending_.size());
}

int SendBuffer::Capacity() const {
  std::lock_guard guard(lock_);
  return CapacityLocked();
}

PendingBytes SendBuffer::Pending() const {
  std::lock_guard guard(lock_);
  return {pending_, generation_};
}

void SendBuffer::DropSent(std::uint64_t generation, int count) {
  std::lock_guard guard(lock_);
  if (generation != generation_) return;
  const auto n = std::min(pending_.size(), static_cast<std::size_t>(std::max(count, 0)));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void SendBuffer::Clear() {
  std::lock_guard guard(lock_);
  pending_.clear();
  ++generation_;
}

void RecvBuffer::Prepare(int capacity) {
  std::lock_guard guard(lock_);
  capacity_ = std::max(capacity, 1);
  pending_.clear();
  pending_.reserve(static_cast<std::size_t>(capacity_));
}

int RecvBuffer::CapacityLocked() const {
  return capacity_ > 0 ? capacity_ : platform::Variant().recv_buffer_size;
}

int RecvBuffer::Append(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  const std::size_t room = static_cast<std::size_t>(CapacityLocked()) - std::min(pending_.size(), static_cast<std::size_t>(CapacityLocked()));
  const std::size_t taken = std::min(room, bytes.size());
  pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  return static_cast<int>(taken);
}

int RecvBuffer::CutFrame(FrameScan scan, std::span<std::uint8_t> out) {
  std::lock_guard guard(lock_);
  return ::CutFrame(pending_, scan, out);
}

int RecvBuffer::Take(std::span<std::uint8_t> out) {
  std::lock_guard guard(lock_);
  const std::size_t n = std::min(out.size(), pending_.size());
  if (n == 0) return 0;
  std::memcpy(out.data(), pending_.data(), n);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int>(n);
}

int RecvBuffer::Count() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(pending_.size());
}

int RecvBuffer::Capacity() const {
  std::lock_guard guard(lock_);
  return CapacityLocked();
}

std::vector<std::uint8_t> RecvBuffer::Held() const {
  std::lock_guard guard(lock_);
  return pending_;
}

void RecvBuffer::Clear() {
  std::lock_guard guard(lock_);
  pending_.clear();
}

bool AppendToSendBuffer(std::span<const std::uint8_t> bytes) { return g_SendBuffer.Append(bytes); }
