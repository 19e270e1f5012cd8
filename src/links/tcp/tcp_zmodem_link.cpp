#include "links/tcp/tcp_zmodem_link.h"

#include <algorithm>

#include "links/byte_queue.h"
#include "links/tcp/send_done.h"
#include "links/tcp/tcp_thread.h"
#include "platform/program_variant.h"

namespace {

// How long the sender waits for the socket thread's previous send before the next sub-packet.
constexpr platform::Millis kSendDoneWait{10000};
// A read on TCP is itself a wait request of about a second (21 passes of 50 ms); a byte read
// times out after the program's number of further 5 ms polls, each one such request.
constexpr int kWaitRequestMs = 1050;
constexpr int kPollMs = 5;

}  // namespace

TcpZmodemLink::TcpZmodemLink(CTCPThread& thread, TcpSendSource& send, TcpReceiveStore& receive, CByteQueue& queue)
    : thread_(thread), send_(send), receive_(receive), queue_(queue) {}

bool TcpZmodemLink::Write(std::span<const std::uint8_t> bytes) {
  if (!send_.Append(bytes)) {
    RequestCancel();
    return false;
  }
  return TcpFlushSendBuffer(thread_);
}

// The protocol's reads look for what has arrived and wait in WaitReadable: a read with nothing
// there returns at once instead of holding the transfer thread for a whole wait request. With
// bytes there, the wait request is answered at once.
int TcpZmodemLink::Read(std::span<std::uint8_t> buffer) {
  if (thread_.Available() == 0) return 0;
  return std::max(TcpReadBytes(thread_, buffer), 0);
}

bool TcpZmodemLink::WaitReadable(std::chrono::nanoseconds timeout) { return thread_.WaitForArrival(timeout); }

int TcpZmodemLink::Available() { return thread_.Available(); }

// The byte time-out is what the exchange's programs spend: N + 1 wait requests and N polls.
int TcpZmodemLink::ReadPolls() const {
  const int polls = platform::Variant().tcp_read_polls;
  return ((polls + 1) * kWaitRequestMs + polls * kPollMs) / kPollMs;
}

bool TcpZmodemLink::IsLinkDown() { return !thread_.IsSocketConnected(); }

void TcpZmodemLink::BeforeSubPacket() {
  (void)g_evSendDone.Wait(kSendDoneWait);
  g_evSendDone.Reset();
}

void TcpZmodemLink::ClearRx() {
  if (thread_.QueueMode()) {
    queue_.Reset();
  } else {
    receive_.Clear();
  }
  thread_.NotifyRoom();
}

void TcpZmodemLink::ClearTx() { send_.Clear(); }
