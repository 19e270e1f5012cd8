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
  // A copy of the pending bytes, for a flush.
  [[nodiscard]] std::vector<std::uint8_t> Pending() const;
  // Removes the first count pending bytes (they have been written).
  void Drop(int count);
  void Clear();

 private:
  int CapacityLocked() const;

  mutable std::mutex lock_;
  std::vector<std::uint8_t> pending_;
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
