#include "links/tcp/data_socket.h"

#include <poll.h>

#include <algorithm>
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
// How often a wait asks whether the session's connection still stands, and how often the bytes
// not yet acknowledged are counted (no event tells of an acknowledgement); real milliseconds.
constexpr int kLinkLookMs = 20;
constexpr int kAcknowledgementLookMs = 10;

}  // namespace

bool CDataSocket::ConnectPeer(const platform::net::PeerAddress& peer, const platform::Deadline* until) {
  if (used_ || cancelled_) return false;
  used_ = true;
  peer_ = peer;
  int error = 0;
  const int timeout_ms = until != nullptr ? until->RemainingPollMs() : -1;
  std::optional<platform::net::StreamSocket> connected =
      platform::net::StreamSocket::Connect(peer, wake_, timeout_ms, &error);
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

CDataSocket::Waited CDataSocket::WaitWatched(short events, const platform::Deadline* until) const {
  while (true) {
    if (cancelled_) return Waited::kCancelled;
    if (LinkLost()) return Waited::kLinkLost;
    int slice = link_up_ ? kLinkLookMs : -1;
    if (until != nullptr) {
      if (until->Expired()) return Waited::kTimedOut;
      const int left = until->RemainingPollMs();
      slice = slice < 0 ? left : std::min(slice, left);
    }
    switch (socket_.Wait(events, &wake_, slice)) {
      case platform::net::Ready::kReady: return Waited::kReady;
      case platform::net::Ready::kWoken: return Waited::kCancelled;
      case platform::net::Ready::kFailed: return Waited::kFailed;
      case platform::net::Ready::kTimedOut: break;
    }
  }
}

long CDataSocket::Send(std::span<const std::uint8_t> bytes, const platform::Deadline& until, int* error) {
  long handed = 0;
  auto fail = [error, &handed](int code) {
    if (error != nullptr) *error = code;
    return handed;
  };
  while (static_cast<std::size_t>(handed) < bytes.size()) {
    if (cancelled_) return fail(ECANCELED);
    const long sent = socket_.SendSome(bytes.subspan(static_cast<std::size_t>(handed)));
    if (sent > 0) {
      handed += sent;
      continue;
    }
    if (sent < 0 && !platform::net::IsWouldBlock(errno)) return fail(errno);
    switch (WaitWatched(POLLOUT, &until)) {
      case Waited::kReady: break;
      case Waited::kTimedOut: return fail(ETIMEDOUT);
      case Waited::kLinkLost: return fail(kLinkLost);
      case Waited::kCancelled: return fail(ECANCELED);
      case Waited::kFailed: return fail(errno);
    }
  }
  return handed;
}

long CDataSocket::Receive(std::span<std::uint8_t> buffer, const platform::Deadline& until, int* error) {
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
    switch (WaitWatched(POLLIN, &until)) {
      case Waited::kReady: break;
      case Waited::kTimedOut: return fail(ETIMEDOUT);
      case Waited::kLinkLost: return fail(kLinkLost);
      case Waited::kCancelled: return fail(ECANCELED);
      case Waited::kFailed: return fail(errno);
    }
  }
}

int CDataSocket::Pending() const { return socket_.Valid() ? socket_.Pending() : 0; }

long CDataSocket::Unacknowledged() const { return socket_.Valid() ? socket_.Unacknowledged() : -1; }

CDataSocket::Acknowledged CDataSocket::WaitAcknowledged(const platform::Deadline& until) {
  while (true) {
    if (cancelled_) return Acknowledged::kCancelled;
    // A reset leaves the count where it was: the error tells first.
    if (socket_.PendingError() != 0) return Acknowledged::kReset;
    const long left = Unacknowledged();
    if (left < 0) return Acknowledged::kReset;
    if (left == 0) return Acknowledged::kAll;
    if (LinkLost()) return Acknowledged::kLinkLost;
    if (until.Expired()) return Acknowledged::kTimedOut;
    if (wake_.Wait(std::min(kAcknowledgementLookMs, until.RemainingPollMs()))) return Acknowledged::kCancelled;
  }
}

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

void CDataSocket::ResetOnClose() {
  std::lock_guard guard(lock_);
  if (socket_.Valid()) socket_.ResetOnClose();
}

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
