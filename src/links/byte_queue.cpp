#include "links/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

CByteQueue::CByteQueue() : CByteQueue(kDefaultQueueCapacity) {}

CByteQueue::CByteQueue(int capacity) { SetSize(capacity); }

CByteQueue::~CByteQueue() = default;

void CByteQueue::SetSizeLocked(int capacity) {
  capacity_ = capacity;
  buffer_.reset();
  read_index_ = 0;
  write_index_ = 0;
  if (capacity > 0) buffer_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]);
  state_ = buffer_ ? State::kEmpty : State::kNoBuffer;
}

void CByteQueue::SetSize(int capacity) {
  {
    std::lock_guard guard(lock_);
    SetSizeLocked(capacity);
  }
  room_made_.notify_all();
}

void CByteQueue::Reset() {
  {
    std::lock_guard guard(lock_);
    SetSizeLocked(capacity_ != 0 ? capacity_ : kDefaultQueueCapacity);
  }
  room_made_.notify_all();
}

int CByteQueue::GetByte(std::uint8_t& byte) {
  {
    std::lock_guard guard(lock_);
    if (state_ == State::kNoBuffer) return kQueueNoBuffer;
    if (state_ == State::kEmpty) return kQueueEmpty;
    byte = buffer_[static_cast<std::size_t>(read_index_)];
    read_index_ = (read_index_ + 1) % capacity_;
    state_ = read_index_ == write_index_ ? State::kEmpty : State::kHoldsData;
  }
  room_made_.notify_all();
  return kQueueDone;
}

int CByteQueue::PutByte(std::uint8_t byte) {
  {
    std::lock_guard guard(lock_);
    if (state_ == State::kNoBuffer) return kQueueNoBuffer;
    if (state_ == State::kFull) return kQueueFull;
    buffer_[static_cast<std::size_t>(write_index_)] = byte;
    write_index_ = (write_index_ + 1) % capacity_;
    state_ = read_index_ == write_index_ ? State::kFull : State::kHoldsData;
  }
  data_arrived_.notify_all();
  return kQueueDone;
}

int CByteQueue::CountLocked() const {
  switch (state_) {
    case State::kEmpty:
    case State::kNoBuffer:
      return 0;
    case State::kFull:
      return capacity_;
    case State::kHoldsData:
      return (write_index_ - read_index_ + capacity_) % capacity_;
  }
  return 0;
}

// Whole runs are copied under one lock: the order of bytes is all a reader and a writer can
// observe, and a run of at most the capacity is copied in a few microseconds.
int CByteQueue::ReadFromQ(std::uint8_t* buffer, int count) {
  int taken = 0;
  {
    std::lock_guard guard(lock_);
    taken = std::min(std::max(count, 0), CountLocked());
    int done = 0;
    while (done < taken) {
      const int run = std::min(taken - done, capacity_ - read_index_);
      std::memcpy(buffer + done, buffer_.get() + read_index_, static_cast<std::size_t>(run));
      read_index_ = (read_index_ + run) % capacity_;
      done += run;
    }
    if (taken > 0) state_ = read_index_ == write_index_ ? State::kEmpty : State::kHoldsData;
  }
  if (taken > 0) room_made_.notify_all();
  return taken;
}

int CByteQueue::WriteToQ(const std::uint8_t* bytes, int count) {
  int stored = 0;
  {
    std::lock_guard guard(lock_);
    if (state_ == State::kNoBuffer) return 0;
    stored = std::min(std::max(count, 0), capacity_ - CountLocked());
    int done = 0;
    while (done < stored) {
      const int run = std::min(stored - done, capacity_ - write_index_);
      std::memcpy(buffer_.get() + write_index_, bytes + done, static_cast<std::size_t>(run));
      write_index_ = (write_index_ + run) % capacity_;
      done += run;
    }
    if (stored > 0) state_ = read_index_ == write_index_ ? State::kFull : State::kHoldsData;
  }
  if (stored > 0) data_arrived_.notify_all();
  return stored;
}

bool CByteQueue::WaitForRoom(std::chrono::nanoseconds timeout) const {
  std::unique_lock guard(lock_);
  return room_made_.wait_for(guard, timeout, [this] { return state_ == State::kEmpty || state_ == State::kHoldsData; });
}

int CByteQueue::GetRoom() const {
  std::lock_guard guard(lock_);
  return state_ == State::kNoBuffer ? 0 : capacity_ - CountLocked();
}

bool CByteQueue::WaitForData(std::chrono::nanoseconds timeout) const {
  std::unique_lock guard(lock_);
  return data_arrived_.wait_for(guard, timeout, [this] { return state_ == State::kHoldsData || state_ == State::kFull; });
}

bool CByteQueue::IsEmpty() const {
  std::lock_guard guard(lock_);
  return state_ == State::kEmpty || state_ == State::kNoBuffer;
}

int CByteQueue::GetCapacity() const {
  std::lock_guard guard(lock_);
  return capacity_;
}

int CByteQueue::GetCount() const {
  std::lock_guard guard(lock_);
  return CountLocked();
}
