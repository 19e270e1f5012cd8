// The two process-wide buffers through which maintenance frames travel (one session runs at a
// time): the send buffer, which the sessions fill frame by frame and each link's flush empties,
// and the receive buffer, in which the serial and TCP receivers collect bytes until the frame cut
// finds a frame.
//
// Each buffer has its own lock, taken by every operation: on the TCP link the socket thread and
// the ZMODEM transfer thread use them beside the session worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "engine/core/frame_cut.h"
#include "engine/core/frames.h"

// A copy of the send buffer's pending bytes for a flush, with the buffer's generation: a clear or
// a new capacity starts a new generation, so bytes that a flush wrote out after the buffer was
// cleared are not dropped from the newer bytes that followed.
struct PendingBytes {
  std::vector<std::uint8_t> bytes;
  std::uint64_t generation = 0;
};

// g_SendBuffer with its count (g_nCountSendBuffer) and capacity (g_nSizeSendBuffer).
class SendBuffer {
 public:
  // Sets the capacity and empties the buffer (the session worker, before each session).
  void Prepare(int capacity);

  // Appends behind the pending bytes, unless that would fill the buffer to its capacity: then it
  // writes "SendBuffer is full!" and appends nothing. At most capacity - 1 bytes are ever pending.
  [[nodiscard]] bool Append(std::span<const std::uint8_t> bytes);

  [[nodiscard]] int Count() const;
  [[nodiscard]] int Capacity() const;
  // A copy of the pending bytes, for a flush; taken and dropped under the lock, written without it.
  [[nodiscard]] PendingBytes Pending() const;
  // Removes the first count pending bytes (they have been written), unless the buffer was cleared
  // since the copy of that generation was taken. The count never goes below 0.
  void DropSent(std::uint64_t generation, int count);
  void Clear();

 private:
  int CapacityLocked() const;

  mutable std::mutex lock_;
  std::vector<std::uint8_t> pending_;
  std::uint64_t generation_ = 0;
  int capacity_ = 0;  // 0: not prepared yet, the program's default applies
};

// g_RecvBuffer with its count (g_nCountRecvBuffer) and capacity (g_nSizeRecvBuffer).
class RecvBuffer {
 public:
  void Prepare(int capacity);

  // Appends at most the free space; returns the bytes taken.
  int Append(std::span<const std::uint8_t> bytes);

  // The frame cut over the pending bytes (frame_cut.h): a frame's length, 0 or -1.
  [[nodiscard]] int CutFrame(FrameScan scan, std::span<std::uint8_t> out);

  // Takes up to out.size() bytes from the front; returns how many.
  int Take(std::span<std::uint8_t> out);

  [[nodiscard]] int Count() const;
  [[nodiscard]] int Capacity() const;
  // A copy of the bytes held (for a receive dump).
  [[nodiscard]] std::vector<std::uint8_t> Held() const;
  void Clear();

 private:
  int CapacityLocked() const;

  mutable std::mutex lock_;
  std::vector<std::uint8_t> pending_;
  int capacity_ = 0;
};

extern SendBuffer g_SendBuffer;
extern RecvBuffer g_RecvBuffer;

// Appends bytes (a frame) to g_SendBuffer; false when the buffer could not take them.
[[nodiscard]] bool AppendToSendBuffer(std::span<const std::uint8_t> bytes);
