#include "links/serial/serial_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/session/serial_session_link.h"
#include "engine/session/session_state.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/line_hangup.h"
#include "platform/syscall.h"
#include "platform/tty.h"

namespace {

constexpr int kWatchChunk = 32768;
constexpr platform::Millis kWatchPause{5};

// Waits up to the pause for input instead of sleeping blindly, so bytes move on as they arrive. A
// line that has hung up (and holds nothing more) is told to the transfer, which ends as link lost;
// the pause is then taken in full, so the thread does not spin until the session ends it.
void WaitForInput(int comm_handle) {
  const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(platform::ToRealTime(kWatchPause));
  if (platform::tty::WaitLineInput(comm_handle, timeout) != platform::tty::LineInput::kHungUp) return;
  g_bPortHungUp = true;
  platform::Pause(kWatchPause);
}

}  // namespace

int CommReadAvailable(int comm_handle, std::uint8_t* buffer, int most) {
  if (comm_handle < 0 || most <= 0) return 0;
  const int queued = platform::tty::InputCount(comm_handle);
  if (queued <= 0) return 0;
  const long n = platform::tty::ReadAvailable(comm_handle, {buffer, static_cast<std::size_t>(std::min(most, queued))});
  return n > 0 ? static_cast<int>(n) : 0;
}

int SerialWatchThreadProc(int comm_handle, platform::Event& started, std::span<const std::uint8_t> earlier) {
  if (::fcntl(comm_handle, F_GETFD) < 0) return 1;
  WriteTraceF("Created Serial Watch Thread ID : %x", static_cast<unsigned>(::gettid()));
  g_bPortHungUp = false;
  g_RecvQueue.Reset();
  g_RecvQueue.WriteToQ(earlier.data(), static_cast<int>(earlier.size()));
  started.Set();
  std::vector<std::uint8_t> chunk(kWatchChunk);
  while (g_bUseRecvQueue.load()) {
    if (IsModemLinkLost()) break;
    // Only as much is taken off the port as the queue can hold; the rest waits in the port until
    // the transfer has read. Dropping bytes would not always be noticed: a lost stretch that
    // begins and ends between two sub-packets leaves sub-packets with good CRCs written at the
    // wrong place.
    const int room = g_RecvQueue.GetRoom();
    if (room == 0) {
      (void)g_RecvQueue.WaitForRoom(platform::ToRealTime(kWatchPause));
      continue;
    }
    const int n = CommReadAvailable(comm_handle, chunk.data(), std::min(room, kWatchChunk));
    if (n > 0) {
      g_RecvQueue.WriteToQ(chunk.data(), n);
      continue;
    }
    WaitForInput(comm_handle);
  }
  return 0;
}

SerialWatch::~SerialWatch() { Stop(); }

void SerialWatch::Start(int comm_handle, std::vector<std::uint8_t> earlier) {
  Stop();
  g_bUseRecvQueue = true;
  g_bPortHungUp = false;
  ended_.Reset();
  thread_ = std::thread([this, comm_handle, earlier = std::move(earlier)] {
    (void)SerialWatchThreadProc(comm_handle, started_, earlier);
    ended_.Set();
  });
  (void)platform::Event::WaitAny({&started_, &ended_});
}

void SerialWatch::Stop() {
  if (!thread_.joinable()) return;
  if (g_bUseRecvQueue.load()) {
    WriteTrace("Closing Serial Watch Thread");
    g_bUseRecvQueue = false;
  }
  thread_.join();
}
