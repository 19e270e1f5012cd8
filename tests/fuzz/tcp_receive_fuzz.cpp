// The TCP frame receiver over bytes that arrive in chunks with pauses between them: a scripted
// socket thread appends each chunk to the receive buffer through the session's receive-store
// adapter, taking only what there is room for and holding the rest (as the kernel does) until the
// receiver makes room; the receiver cuts frames until the script has run dry.
//
// Checks: no byte is lost while there is room; the buffer never holds more than its capacity;
// every frame returned is a valid frame, taken in order from what arrived; each receive ends
// within its limits of six failed waits and 21 cuts.
//
// Options byte: bit 0 a small receive buffer (1024 bytes) instead of dbferry's 32768. Each arrival
// (between "~~~~" marks) starts with a byte whose low two bits 0 make the wait before it fail (a
// pause with nothing new); the rest of the arrival is the bytes.
#include <algorithm>
#include <array>
#include <deque>

#include "engine/core/frames.h"
#include "engine/core/session_buffers.h"
#include "engine/session/tcp/tcp_frame_link.h"
#include "engine/session/tcp/tcp_session_buffers.h"
#include "fuzz_support.h"
#include "platform/clock.h"

namespace {

constexpr int kMostWaitsPerReceive = (kTcpFailedWaitLimit + 1) + (kTcpPartialCycleLimit + 1);

class ScriptedSocketThread final : public TcpWaiter {
 public:
  ScriptedSocketThread(TcpReceiveStore& store, std::vector<fuzz::Bytes> arrivals)
      : store_(store), arrivals_(arrivals.begin(), arrivals.end()) {}

  bool WaitData() override {
    ++waits_;
    if (!arrivals_.empty()) {
      const fuzz::Bytes arrival = std::move(arrivals_.front());
      arrivals_.pop_front();
      if (!arrival.empty() && (arrival.front() & 3) == 0) {
        arrivals_.emplace_front(arrival.begin() + 1, arrival.end());
        return false;
      }
      if (!arrival.empty()) held_.insert(held_.end(), arrival.begin() + 1, arrival.end());
      ReadOn();
    }
    return store_.Count() > 0;
  }

  void NotifyRoom() override { ReadOn(); }

  // What the kernel would still hold, and what is still to come.
  [[nodiscard]] bool Dry() const { return arrivals_.empty() && held_.empty(); }
  [[nodiscard]] const fuzz::Bytes& Delivered() const { return delivered_; }
  int waits_ = 0;

 private:
  // Takes as much of what is held as the store has room for.
  void ReadOn() {
    if (held_.empty()) return;
    const int room = store_.Room();
    const int taken = store_.Append(held_);
    fuzz::Check(taken == std::min<int>(room, static_cast<int>(held_.size())), "the store takes all it has room for");
    fuzz::Check(store_.Count() <= g_RecvBuffer.Capacity(), "the receive buffer keeps its capacity");
    delivered_.insert(delivered_.end(), held_.begin(), held_.begin() + taken);
    held_.erase(held_.begin(), held_.begin() + taken);
  }

  TcpReceiveStore& store_;
  std::deque<fuzz::Bytes> arrivals_;
  fuzz::Bytes held_;
  fuzz::Bytes delivered_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  platform::SetProtocolSpeedUp(1e12);  // the receiver's pauses take no real time
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  g_RecvBuffer.Prepare((input.options & 1) != 0 ? 1024 : 32768);

  TcpRecvBufferStore store;
  ScriptedSocketThread thread(store, fuzz::SplitArrivals(input.data));
  std::array<std::uint8_t, kFrameWindow> window{};
  std::size_t taken_up_to = 0;  // frames come out of what arrived, in order
  while (true) {
    const int waits_before = thread.waits_;
    const int count_before = g_RecvBuffer.Count();
    const int length = TcpReceiveFrame(thread, window);
    fuzz::Check(thread.waits_ - waits_before <= kMostWaitsPerReceive, "a receive ends within its limits");
    fuzz::Check(g_RecvBuffer.Count() <= g_RecvBuffer.Capacity(), "the receive buffer keeps its capacity");
    if (length > 0) {
      const std::span<const std::uint8_t> frame(window.data(), static_cast<std::size_t>(length));
      fuzz::Check(static_cast<std::size_t>(length) <= kFrameWindow && IsValidFrame(frame), "a frame returned is valid");
      const fuzz::Bytes& delivered = thread.Delivered();
      const auto found = std::search(delivered.begin() + static_cast<std::ptrdiff_t>(taken_up_to), delivered.end(),
                                     frame.begin(), frame.end());
      fuzz::Check(found != delivered.end(), "a frame returned is made of bytes that arrived, in order");
      taken_up_to = static_cast<std::size_t>(found - delivered.begin()) + frame.size();
      continue;
    }
    // A receive that found nothing while nothing more can come (or nothing was dropped) ends it.
    if (thread.Dry() && g_RecvBuffer.Count() >= count_before) break;
  }
  g_RecvBuffer.Clear();
  return 0;
}
