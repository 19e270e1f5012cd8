// CByteQueue: a thread-safe circular byte queue through which received bytes pass from the thread
// that takes them off a link to the thread that consumes them. All capacity bytes can be used; a
// queue of capacity 0 or less, or whose storage could not be had, has no buffer and answers -4.
//
// Any thread may call any operation; each takes the queue's lock for its own duration. Bytes keep
// their order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Results of the single-byte operations.
inline constexpr int kQueueDone = 0;
inline constexpr int kQueueFull = -1;
inline constexpr int kQueueEmpty = -2;
inline constexpr int kQueueNoBuffer = -4;

inline constexpr int kDefaultQueueCapacity = 20480;

class CByteQueue {
 public:
  CByteQueue();
  explicit CByteQueue(int capacity);
  virtual ~CByteQueue();
  CByteQueue(const CByteQueue&) = delete;
  CByteQueue& operator=(const CByteQueue&) = delete;

  // New storage of capacity bytes; every byte held is lost.
  void SetSize(int capacity);
  // Empties the queue (its capacity stays; a queue without one gets the default).
  void Reset();

  [[nodiscard]] int GetByte(std::uint8_t& byte);
  [[nodiscard]] int PutByte(std::uint8_t byte);

  // Takes up to count bytes, oldest first; never waits. Returns the bytes taken.
  int ReadFromQ(std::uint8_t* buffer, int count);
  // Stores up to count bytes; what does not fit is dropped. Returns the bytes stored.
  int WriteToQ(const std::uint8_t* bytes, int count);

  // Waits until the queue holds data or the (real) time-out has passed; true when it holds data.
  // A reader waits here instead of polling, so received bytes move on as soon as they arrive.
  [[nodiscard]] bool WaitForData(std::chrono::nanoseconds timeout) const;

  // Waits until the queue has room or the (real) time-out has passed; true when it has room. A
  // writer that must not drop bytes waits here for the reader.
  [[nodiscard]] bool WaitForRoom(std::chrono::nanoseconds timeout) const;
  // Bytes that can be stored now.
  [[nodiscard]] int GetRoom() const;

  // True when empty or without a buffer.
  [[nodiscard]] bool IsEmpty() const;
  [[nodiscard]] int GetCapacity() const;
  // Bytes held now.
  [[nodiscard]] int GetCount() const;

 private:
  enum class State { kEmpty, kFull, kHoldsData, kNoBuffer };

  void SetSizeLocked(int capacity);
  int CountLocked() const;

  mutable std::mutex lock_;
  mutable std::condition_variable data_arrived_;
  mutable std::condition_variable room_made_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  int capacity_ = 0;
  int read_index_ = 0;
  int write_index_ = 0;
  State state_ = State::kNoBuffer;
};
