#include "links/serial/serial_watch.h"

#include <algorithm>

#include "links/serial/serial_port.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/thread_id.h"

namespace {

constexpr int kWatchChunk = 32768;
constexpr platform::Millis kWatchPause{5};

}  // namespace

SerialWatch::SerialWatch(CSerialPort& port, const std::atomic<bool>* call_connected)
    : port_(port), call_connected_(call_connected) {}

SerialWatch::~SerialWatch() { Stop(); }

// Waits up to the pause for input instead of sleeping blindly, so bytes move on as they arrive. A
// line that has hung up (and holds nothing more) is told to the transfer, which ends as link lost;
// the pause is then taken in full, so the thread does not spin until the session ends it.
void SerialWatch::WaitForInput() {
  const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(platform::ToRealTime(kWatchPause));
  if (port_.WaitInput(timeout) != platform::tty::LineInput::kHungUp) return;
  hung_up_ = true;
  platform::Pause(kWatchPause);
}

int SerialWatch::SerialWatchThreadProc(platform::Event& started, std::span<const std::uint8_t> earlier) {
  if (!port_.IsOpen()) return 1;
  WriteTraceF("Created Serial Watch Thread ID : %x", platform::ThreadId());
  hung_up_ = false;
  queue_.Reset();
  queue_.WriteToQ(earlier.data(), static_cast<int>(earlier.size()));
  started.Set();
  std::vector<std::uint8_t> chunk(kWatchChunk);
  while (use_queue_.load()) {
    if (CallDown()) break;
    // Only as much is taken off the port as the queue can hold; the rest waits in the port until
    // the transfer has read. Dropping bytes would not always be noticed: a lost stretch that
    // begins and ends between two sub-packets leaves sub-packets with good CRCs written at the
    // wrong place.
    const int room = queue_.GetRoom();
    if (room == 0) {
      (void)queue_.WaitForRoom(platform::ToRealTime(kWatchPause));
      continue;
    }
    const int n = port_.ReadPort(chunk.data(), std::min(room, kWatchChunk));
    if (n > 0) {
      queue_.WriteToQ(chunk.data(), n);
      continue;
    }
    WaitForInput();
  }
  return 0;
}

void SerialWatch::Start(std::vector<std::uint8_t> earlier) {
  Stop();
  use_queue_ = true;
  hung_up_ = false;
  ended_.Reset();
  thread_ = std::thread([this, earlier = std::move(earlier)] {
    (void)SerialWatchThreadProc(started_, earlier);
    ended_.Set();
  });
  (void)platform::Event::WaitAny({&started_, &ended_});
}

void SerialWatch::Stop() {
  if (!thread_.joinable()) return;
  if (use_queue_.load()) {
    WriteTrace("Closing Serial Watch Thread");
    use_queue_ = false;
  }
  thread_.join();
}
