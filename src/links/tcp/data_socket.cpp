#include "links/tcp/data_socket.h"

#include <poll.h>

#include <array>
#include <cerrno>

#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

namespace {

// The errors of making the socket itself, as against those of the connect: only these are reported
// as a failed create.
bool IsCreateError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case EACCES: return true;
    default: return false;
  }
}

// After the peer's close, how often the connection is looked at for a reset (real time: the
// kernel's time, not the protocol's).
constexpr std::chrono::milliseconds kResetLookInterval{5};

}  // namespace

bool CDataSocket::ConnectPeer(const platform::net::PeerAddress& peer) {
  if (used_ || cancelled_) return false;
  used_ = true;
  peer_ = peer;
  int error = 0;
  std::optional<platform::net::StreamSocket> connected = platform::net::StreamSocket::Connect(peer, wake_, -1, &error);
  if (!connected) {
    if (IsCreateError(error) && platform::Variant().data_socket_status_lines) {
      AddStatusLineF(" [ERROR] TCP Socket Create()[error:%d]\n", error);
    }
    m_bConnected = false;
    return false;
  }
  {
    std::lock_guard guard(lock_);
    socket_ = std::move(*connected);
  }
  // A cancel that came during the connect found no socket to shut down: it counts here.
  if (cancelled_) {
    ShutDown();
    return false;
  }
  if (platform::Variant().data_socket_status_lines) AddStatusLine(" TCP Socket Connect() : success \n");
  m_bConnected = true;
  return true;
}

bool CDataSocket::Send(std::span<const std::uint8_t> bytes, int* error) {
  auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return false;
  };
  while (!bytes.empty()) {
    if (cancelled_) return fail(ECANCELED);
    const long sent = socket_.SendSome(bytes);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && !platform::net::IsWouldBlock(errno)) return fail(errno);
    switch (socket_.Wait(POLLOUT, &wake_, -1)) {
      case platform::net::Ready::kWoken: return fail(ECANCELED);
      case platform::net::Ready::kFailed: return fail(errno);
      case platform::net::Ready::kReady:
      case platform::net::Ready::kTimedOut: break;
    }
  }
  return true;
}

long CDataSocket::Receive(std::span<std::uint8_t> buffer, int* error) {
  auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return -1L;
  };
  while (true) {
    if (cancelled_) return fail(ECANCELED);
    const long got = socket_.ReceiveSome(buffer);
    // Cancel shuts the socket down, which reads as the peer's close: it is the cancel.
    if (got >= 0) return cancelled_ ? fail(ECANCELED) : got;
    if (!platform::net::IsWouldBlock(errno)) return fail(errno);
    switch (socket_.Wait(POLLIN, &wake_, -1)) {
      case platform::net::Ready::kWoken: return fail(ECANCELED);
      case platform::net::Ready::kFailed: return fail(errno);
      case platform::net::Ready::kReady:
      case platform::net::Ready::kTimedOut: break;
    }
  }
}

int CDataSocket::Pending() const { return socket_.Valid() ? socket_.Pending() : 0; }

CDataSocket::Closing CDataSocket::WaitClosing(platform::Millis pause, bool stop_at_data) {
  const platform::Deadline end(pause);
  std::array<std::uint8_t, 4096> scratch{};
  while (true) {
    if (cancelled_) return Closing::kCancelled;
    switch (socket_.Wait(POLLIN, &wake_, end.RemainingPollMs())) {
      case platform::net::Ready::kWoken: return Closing::kCancelled;
      case platform::net::Ready::kTimedOut: return Closing::kQuiet;
      case platform::net::Ready::kFailed: return Closing::kReset;
      case platform::net::Ready::kReady: break;
    }
    const long got = socket_.ReceiveSome(scratch);
    if (cancelled_) return Closing::kCancelled;
    if (got > 0) {
      if (stop_at_data) return Closing::kMoreData;
      continue;
    }
    if (got == 0) return AfterPeerClosed(end);
    if (!platform::net::IsWouldBlock(errno)) return Closing::kReset;
  }
}

// The peer's close (FIN) came first. A peer that closed before our last bytes reached it still
// answers them with a reset, a moment later: the reset is looked for until the pause ends.
CDataSocket::Closing CDataSocket::AfterPeerClosed(const platform::Deadline& end) const {
  while (socket_.PendingError() == 0) {
    if (end.Expired()) return Closing::kClosed;
    if (!PauseUntil(platform::Deadline(platform::Millis(0), kResetLookInterval))) return Closing::kCancelled;
  }
  return Closing::kReset;
}

bool CDataSocket::PauseUnlessCancelled(platform::Millis pause) const { return PauseUntil(platform::Deadline(pause)); }

bool CDataSocket::PauseUntil(const platform::Deadline& end) const {
  while (!cancelled_) {
    if (wake_.Wait(end.RemainingPollMs())) return false;
    if (end.Expired()) return true;
  }
  return false;
}

void CDataSocket::ShutdownSend() { socket_.ShutdownSend(); }

bool CDataSocket::ShutDown() {
  static constexpr std::string_view kLine = "DATASocket ShutDown...";
  AddStatusLine(kLine);
  WriteTrace(kLine);
  m_bConnected = false;
  std::lock_guard guard(lock_);
  socket_.Close();
  return true;
}

void CDataSocket::Cancel() {
  cancelled_ = true;
  m_bConnected = false;
  {
    std::lock_guard guard(lock_);
    if (socket_.Valid()) socket_.ShutdownBoth();
  }
  wake_.Signal();
}
