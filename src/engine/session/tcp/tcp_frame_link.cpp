#include "engine/session/tcp/tcp_frame_link.h"

#include "engine/core/frame_dump.h"
#include "engine/core/session_buffers.h"
#include "engine/session/read_dump.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/clock.h"

namespace {

constexpr platform::Millis kReceivePause{500};

// Runs the frame cut over the pending bytes; a frame, a dropped prefix or a give-up that took
// bytes out makes room for the socket thread.
int CutPending(TcpWaiter& waiter, std::span<std::uint8_t> window) {
  const int before = g_RecvBuffer.Count();
  const int cut = g_RecvBuffer.CutFrame(FrameScan::kTcp, window);
  if (g_RecvBuffer.Count() < before) waiter.NotifyRoom();
  return cut;
}

}  // namespace

int TcpReceiveFrame(TcpWaiter& waiter, std::span<std::uint8_t> window) {
  int failed_waits = 0;
  int partial_cycles = 0;
  while (true) {
    if (!waiter.WaitData()) {
      if (++failed_waits > kTcpFailedWaitLimit) return -1;
      platform::Pause(kReceivePause);
      AddStatusLine(".#");
      continue;
    }
    const int cut = CutPending(waiter, window);
    if (cut > 0) {
      const std::span<const std::uint8_t> frame = window.first(static_cast<std::size_t>(cut));
      ReportReadDump(FormatFrameDump(FormatText("OnePacket-Received[%d]:", cut), frame));
      return cut;
    }
    // More than a window pending without a frame: what cannot start one was dropped, so that a
    // later receive finds the frame behind the noise.
    if (cut == kFrameCutGiveUp) return -1;
    if (partial_cycles >= kTcpPartialCycleLimit) return -1;
    platform::Pause(kReceivePause);
    AddStatusLine(".* ");
    ++partial_cycles;
  }
}
