// An in-process stand-in for the vendor USB library: eight plain functions over one scripted
// state, handed to the device through ScopedUsbLibraryForTests. Reads give the scripted replies in
// order (bytes, or a bare result such as a failure or a count the library has no right to give)
// and 0 when the script is used up; writes record the packets and may be shortened. Every call is
// counted by operation.
//
// Threads: the functions may be called from any thread (one lock); the test sets the script up
// before the device runs, or with AddReads while another thread may read.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "links/usb/usb_device.h"
#include "links/usb/usb_library.h"

namespace usbfake {

using Bytes = std::vector<std::uint8_t>;

struct ReadReply {
  Bytes bytes;                  // placed in the buffer (at most the length asked)
  std::optional<int> result{};  // what the call returns instead of the count placed
};

struct SetupPacket {
  int handle;
  unsigned char request_type;
  unsigned char request;
  unsigned short length;
  unsigned short value;
  unsigned short index;
  unsigned short extra;
};

struct State {
  std::mutex lock;
  std::deque<int> open_results;  // hOpenDevice's next results; 7 when none is scripted
  std::deque<ReadReply> reads;
  int write_short_by = 0;        // every write reports this many bytes fewer
  std::map<std::string, int> calls;
  std::vector<int> closed;       // handles given to CloseDevice
  std::vector<Bytes> written;    // packets, by either write operation
  std::vector<SetupPacket> setups;
  std::vector<long> registered;  // descriptors given to RegisterNotificationWindowHandle
  int last_read_length = -1;
  bool setup_buffer_was_buffer = false;
  std::map<std::thread::id, int> reads_by_thread;  // calls of either read, by the calling thread

  int Calls(const std::string& operation) {
    std::lock_guard guard(lock);
    return calls[operation];
  }
  int ReadsOn(std::thread::id thread) {
    std::lock_guard guard(lock);
    return reads_by_thread[thread];
  }
  void AddReads(const std::vector<ReadReply>& replies) {
    std::lock_guard guard(lock);
    reads.insert(reads.end(), replies.begin(), replies.end());
  }
  std::size_t ReadsLeft() {
    std::lock_guard guard(lock);
    return reads.size();
  }
};

inline State* g_state = nullptr;

inline int Count(const char* operation) {
  ++g_state->calls[operation];
  return 0;
}

inline int ReadInto(int /*handle*/, unsigned char* buffer, int length) {
  g_state->last_read_length = length;
  ++g_state->reads_by_thread[std::this_thread::get_id()];
  if (g_state->reads.empty()) return 0;
  ReadReply reply = std::move(g_state->reads.front());
  g_state->reads.pop_front();
  const int placed = std::min<int>(length, static_cast<int>(reply.bytes.size()));
  if (placed > 0) std::memcpy(buffer, reply.bytes.data(), static_cast<std::size_t>(placed));
  return reply.result.value_or(placed);
}

inline int WriteOut(unsigned char* buffer, int length) {
  g_state->written.emplace_back(buffer, buffer + length);
  return length - g_state->write_short_by;
}

extern "C" {
inline int FakeOpen() {
  std::lock_guard guard(g_state->lock);
  Count("hOpenDevice");
  if (g_state->open_results.empty()) return 7;
  const int handle = g_state->open_results.front();
  g_state->open_results.pop_front();
  return handle;
}
inline int FakeClose(int handle) {
  std::lock_guard guard(g_state->lock);
  g_state->closed.push_back(handle);
  return Count("CloseDevice");
}
inline int FakeReadWithSetupPacket(int handle, unsigned char* buffer, int length, unsigned char* setup) {
  std::lock_guard guard(g_state->lock);
  Count("ReadWithSetupPacket");
  g_state->setup_buffer_was_buffer = setup == buffer;
  return ReadInto(handle, buffer, length);
}
inline int FakeRead(int handle, unsigned char* buffer, int length) {
  std::lock_guard guard(g_state->lock);
  Count("Read");
  return ReadInto(handle, buffer, length);
}
inline int FakeWriteWithSetupPacket(int /*handle*/, unsigned char* buffer, int length) {
  std::lock_guard guard(g_state->lock);
  Count("WriteWithSetupPacket");
  return WriteOut(buffer, length);
}
inline int FakeWrite(int /*handle*/, unsigned char* buffer, int length) {
  std::lock_guard guard(g_state->lock);
  Count("Write");
  return WriteOut(buffer, length);
}
inline unsigned int FakeSendSetupPacket(int handle, unsigned char request_type, unsigned char request,
                                        unsigned short length, unsigned short value, unsigned short index,
                                        unsigned short extra) {
  std::lock_guard guard(g_state->lock);
  Count("dwSendSetupPacket");
  g_state->setups.push_back({handle, request_type, request, length, value, index, extra});
  return 0;
}
inline int FakeRegister(int /*handle*/, long notify_fd) {
  std::lock_guard guard(g_state->lock);
  g_state->registered.push_back(notify_fd);
  return Count("RegisterNotificationWindowHandle");
}
}

// The fake library for one test: a fresh state, served while the object lives.
class ScopedFakeUsbLibrary {
 public:
  ScopedFakeUsbLibrary() : previous_(std::exchange(g_state, &state_)), scope_(Table()) {}
  // A device the test left open is closed through this library, while its state still lives.
  ~ScopedFakeUsbLibrary() {
    (void)CUsbDevice().Close();
    g_state = previous_;
  }
  ScopedFakeUsbLibrary(const ScopedFakeUsbLibrary&) = delete;
  ScopedFakeUsbLibrary& operator=(const ScopedFakeUsbLibrary&) = delete;

  [[nodiscard]] State& operator*() { return state_; }
  [[nodiscard]] State* operator->() { return &state_; }

  [[nodiscard]] static UsbLibrary Table() {
    return {&FakeOpen, &FakeClose, &FakeReadWithSetupPacket, &FakeRead,
            &FakeWriteWithSetupPacket, &FakeWrite, &FakeSendSetupPacket, &FakeRegister};
  }

 private:
  State state_;
  State* previous_;
  ScopedUsbLibraryForTests scope_;
};

}  // namespace usbfake
