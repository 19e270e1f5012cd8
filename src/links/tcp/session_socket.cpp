#include "links/tcp/session_socket.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "links/byte_queue.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

namespace {

// The most one read takes off the socket.
constexpr int kReceiveChunk = 10240;

// Until the session hands its formatter (which knows which bytes are a password), a dump shows
// the count and no byte value: a dump must never show a password.
std::string DumpWithoutValues(std::string_view prefix, std::span<const std::uint8_t> bytes) {
  std::string dump(prefix);
  for (std::size_t i = 0; i < bytes.size(); ++i) dump += " **";
  return dump;
}

}  // namespace

CSessionSocket::CSessionSocket(TcpReceiveStore& receive) : receive_(receive), dump_format_(&DumpWithoutValues) {}

std::optional<platform::net::PeerAddress> CSessionSocket::ConnectedPeer() const {
  std::lock_guard guard(peer_lock_);
  return peer_;
}

bool CSessionSocket::Connect(const platform::net::PeerAddress& peer, const platform::WakeFd& cancel, int* error) {
  auto socket = platform::net::StreamSocket::Connect(peer, cancel, -1, error);
  if (!socket) return false;
  socket_ = std::move(*socket);
  {
    std::lock_guard guard(peer_lock_);
    peer_ = peer;
  }
  full_noted_ = false;
  starved_.store(false);
  connected_.store(true);
  return true;
}

void CSessionSocket::Close() {
  connected_.store(false);
  socket_.Close();
}

// The lines go out before the connection shows as closed, so whoever sees it closed finds them.
void CSessionSocket::OnClose(int error) {
  AddStatusLine(" ");
  AddStatusLine("\nSocket Closed...");
  const std::string_view reason = platform::net::CloseReasonName(error);
  if (!reason.empty()) AddStatusLine(reason);
  Close();
}

platform::net::Ready CSessionSocket::Wait(short events, const platform::WakeFd& wake, int timeout_ms) const {
  return socket_.Wait(socket_.Valid() ? events : 0, &wake, timeout_ms);
}

std::string CSessionSocket::Dump(std::string_view prefix, std::span<const std::uint8_t> bytes) const {
  return dump_format_.load()(prefix, bytes);
}

CSessionSocket::SendResult CSessionSocket::Send(std::span<const std::uint8_t> bytes, const platform::WakeFd& cancel,
                                                int stall_ms) {
  SendResult result;
  auto stalled_from = std::chrono::steady_clock::now();
  while (static_cast<std::size_t>(result.sent) < bytes.size()) {
    if (!connected_.load()) {
      result.error = ENOTCONN;
      return result;
    }
    const long n = socket_.SendSome(bytes.subspan(static_cast<std::size_t>(result.sent)));
    if (n > 0) {
      result.sent += static_cast<int>(n);
      stalled_from = std::chrono::steady_clock::now();
      continue;
    }
    const int error = n < 0 ? errno : EAGAIN;
    if (!platform::net::IsWouldBlock(error)) {
      result.error = error;
      return result;
    }
    // The socket's buffer is full: wait for it to take more, and meanwhile read what arrives, so
    // that a peer that writes while we write is never stuck behind us.
    const auto waited = std::chrono::steady_clock::now() - stalled_from;
    const int left_ms =
        stall_ms - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    if (left_ms <= 0) {
      result.error = EAGAIN;  // nothing went out for too long
      return result;
    }
    const short events = static_cast<short>(POLLOUT | (WantsInput() ? POLLIN : 0));
    switch (socket_.Wait(events, &cancel, left_ms)) {
      case platform::net::Ready::kReady:
        if (WantsInput()) OnReceive();
        break;
      case platform::net::Ready::kWoken:
        result.error = ECANCELED;
        return result;
      case platform::net::Ready::kTimedOut:
        break;
      case platform::net::Ready::kFailed:
        result.error = errno;
        return result;
    }
  }
  return result;
}

void CSessionSocket::SetQueueMode(bool on) {
  const std::lock_guard guard(pass_lock_);
  if (on && queue_ != nullptr) {
    std::vector<std::uint8_t> earlier(static_cast<std::size_t>(receive_.Count()));
    earlier.resize(static_cast<std::size_t>(receive_.Take(earlier)));
    if (!earlier.empty()) (void)queue_->WriteToQ(earlier.data(), static_cast<int>(earlier.size()));
  }
  queue_mode_.store(on);
}

int CSessionSocket::Room() const {
  if (QueueMode()) return queue_->GetRoom();
  return receive_.Room();
}

bool CSessionSocket::WantsInput() const { return connected_.load() && (Room() > 0 || !full_noted_); }

void CSessionSocket::OnReceive() {
  std::array<std::uint8_t, kReceiveChunk> chunk{};
  while (connected_.load()) {
    std::unique_lock pass(pass_lock_);
    int room = Room();
    if (room <= 0) {
      // Starved first, then the room once more: a taker that made room in between sees the flag
      // and wakes the thread, so no wake-up is lost.
      starved_.store(true);
      room = Room();
    }
    if (room <= 0) {
      NoteNoRoom();
      return;
    }
    full_noted_ = false;
    starved_.store(false);
    const long n = socket_.ReceiveSome(std::span(chunk.data(), static_cast<std::size_t>(std::min(room, kReceiveChunk))));
    if (n > 0) {
      Store(std::span(chunk.data(), static_cast<std::size_t>(n)));
      continue;
    }
    pass.unlock();
    if (n == 0) {
      OnClose(0);
      return;
    }
    const int error = errno;
    if (platform::net::IsWouldBlock(error)) return;
    if (platform::net::IsConnectionLost(error)) {
      OnClose(error);
      return;
    }
    if (platform::Variant().tcp_traces_receive_problems) {
      if (QueueMode()) {
        WriteTrace("Receive socket error");
      } else {
        WriteTraceF("Receive socket error, size : %d", receive_.Count());
      }
    }
    return;
  }
}

// No room: the thread stops reading and the kernel keeps what arrives, until a taker makes room.
// When bytes are already waiting, the full buffer is traced, once for this spell; a socket that
// is readable with nothing waiting has its end (or an error) to tell, which can wait for room.
void CSessionSocket::NoteNoRoom() {
  if (full_noted_) return;
  if (socket_.Pending() > 0) {
    if (!QueueMode() && platform::Variant().tcp_traces_receive_problems) {
      WriteTraceF("TCP s/w buffer full, remaining = %d", Room());
    }
  } else if (socket_.Wait(POLLIN, nullptr, 0) != platform::net::Ready::kReady) {
    return;  // nothing waits yet: the first byte that comes finds the buffer full
  }
  full_noted_ = true;
}

void CSessionSocket::Store(std::span<const std::uint8_t> bytes) {
  if (QueueMode()) {
    (void)queue_->WriteToQ(bytes.data(), static_cast<int>(bytes.size()));
    return;
  }
  (void)receive_.Append(bytes);
  const int count = receive_.Count();
  if (count < platform::Variant().tcp_receive_dump_below) {
    const std::vector<std::uint8_t> held = receive_.Held();
    WriteTrace(Dump(FormatText("Socket-Received[+%d=%d]:", static_cast<int>(bytes.size()), count), held));
  }
}
