#include "platform/socket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/syscall.h"

namespace platform::net {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Four numbers 0-255 without leading zeros (the resolver would read "010" as octal).
bool IsDottedIpv4(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = text.find('.', at);
    const std::string_view part = text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (const char c : part) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

bool IsHostName(std::string_view text) {
  if (text.size() > 253) return false;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = text.find('.', at);
    const std::string_view label = text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!IsLetterOrDigit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    at = dot + 1;
  }
}

const sockaddr* AsSockaddr(const PeerAddress& peer) { return reinterpret_cast<const sockaddr*>(peer.storage.data()); }

PeerAddress FromSockaddr(const sockaddr* address, socklen_t length, std::string text) {
  PeerAddress peer;
  const std::size_t size = std::min<std::size_t>(length, peer.storage.size());
  std::memcpy(peer.storage.data(), address, size);
  peer.length = static_cast<std::uint32_t>(size);
  peer.text = std::move(text);
  return peer;
}

}  // namespace

bool IsValidPeerAddressText(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  const bool numeric = text.find_first_not_of("0123456789.") == std::string_view::npos;
  return numeric ? IsDottedIpv4(text) : IsHostName(text);
}

PeerAddress PeerAddress::WithPort(int port) const {
  PeerAddress other = *this;
  sockaddr_in address{};
  std::memcpy(&address, storage.data(), sizeof address);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(other.storage.data(), &address, sizeof address);
  return other;
}

int PeerAddress::Port() const {
  sockaddr_in address{};
  std::memcpy(&address, storage.data(), sizeof address);
  return ntohs(address.sin_port);
}

std::string PeerAddress::HostText() const {
  sockaddr_in address{};
  std::memcpy(&address, storage.data(), sizeof address);
  char numeric[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, numeric, sizeof numeric) == nullptr) return {};
  return numeric;
}

std::optional<PeerAddress> Resolve(const std::string& text, int port, int* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int result = ::getaddrinfo(text.c_str(), service.c_str(), &hints, &found);
  if (result != 0 || found == nullptr) {
    if (error != nullptr) *error = result == EAI_SYSTEM ? errno : result;
    return std::nullopt;
  }
  PeerAddress peer = FromSockaddr(found->ai_addr, found->ai_addrlen, text);
  ::freeaddrinfo(found);
  return peer;
}

std::string AddressErrorText(int error) {
  // Resolve hands on the resolver's own codes, which are negative; the rest are errno values.
  return error < 0 ? std::string(::gai_strerror(error)) : ErrorText(error);
}

std::optional<StreamSocket> StreamSocket::Connect(const PeerAddress& peer, const WakeFd& wake, int timeout_ms,
                                                  int* error) {
  auto fail = [error](int code) -> std::optional<StreamSocket> {
    if (error != nullptr) *error = code;
    return std::nullopt;
  };
  UniqueFd fd(::socket(AsSockaddr(peer)->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail(errno);
  const int one = 1;
  // Frames are small and answered one by one: no waiting for more bytes to fill a segment.
  (void)::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd.Get(), AsSockaddr(peer), peer.length) == 0) return StreamSocket(std::move(fd));
  if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
  StreamSocket socket{std::move(fd)};
  switch (socket.Wait(POLLOUT, &wake, timeout_ms)) {
    case Ready::kWoken: return fail(ECANCELED);
    case Ready::kTimedOut: return fail(ETIMEDOUT);
    case Ready::kFailed: return fail(errno);
    case Ready::kReady: break;
  }
  const int pending = socket.PendingError();
  if (pending != 0) return fail(pending);
  return socket;
}

long StreamSocket::SendSome(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) return 0;
  return RetryAfterSignal([&] { return ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
}

long StreamSocket::ReceiveSome(std::span<std::uint8_t> buffer) const {
  if (buffer.empty()) return 0;
  return RetryAfterSignal([&] { return ::recv(fd_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT); });
}

int StreamSocket::Pending() const {
  int count = 0;
  if (::ioctl(fd_.Get(), FIONREAD, &count) != 0) return 0;
  return count;
}

Ready StreamSocket::Wait(short events, const WakeFd* wake, int timeout_ms) const {
  pollfd fds[2] = {{fd_.Get(), events, 0}, {wake != nullptr ? wake->Fd() : -1, POLLIN, 0}};
  const int count = RetryAfterSignal([&] { return ::poll(fds, 2, timeout_ms); });
  if (count < 0) return Ready::kFailed;
  if (count == 0) return Ready::kTimedOut;
  if ((fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL)) != 0) return Ready::kReady;
  if ((fds[1].revents & POLLIN) != 0) return Ready::kWoken;
  return Ready::kReady;
}

int StreamSocket::PendingError() const {
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return errno;
  return pending;
}

long StreamSocket::Unacknowledged() const {
  int count = 0;
  if (::ioctl(fd_.Get(), SIOCOUTQ, &count) != 0) return -1;
  return count;
}

void StreamSocket::ResetOnClose() const {
  const linger abort{1, 0};
  (void)::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void StreamSocket::ShutdownSend() const { (void)::shutdown(fd_.Get(), SHUT_WR); }

void StreamSocket::ShutdownBoth() const { (void)::shutdown(fd_.Get(), SHUT_RDWR); }

std::optional<PeerAddress> StreamSocket::Peer() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  PeerAddress peer = FromSockaddr(reinterpret_cast<const sockaddr*>(&address), length, {});
  peer.text = peer.HostText();
  return peer;
}

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsConnectionLost(int error) {
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ENETDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::string_view CloseReasonName(int error) {
  switch (error) {
    case ENETDOWN: return "WSAENETDOWN";
    case ECONNRESET: return "WSAECONNRESET";
    case ECONNABORTED:
    case ETIMEDOUT: return "WSAECONNABORTED";
    default: return {};
  }
}

}  // namespace platform::net
