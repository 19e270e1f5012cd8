// Stream sockets for the TCP link: checking and resolving the address a user typed, a connect
// that a wake-up descriptor can cancel, and sends and receives that never block and never raise
// SIGPIPE. Only the link drivers use this; above them a connection is reached through its link
// object.
//
// Threads: a StreamSocket belongs to one thread (the socket thread, or the transfer thread for a
// data connection), except ShutdownBoth, which any thread may call to wake that thread out of a
// wait on the socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/wake_fd.h"

namespace platform::net {

// An address text as a user may type it: not empty, at most 255 characters, and either a dotted
// IPv4 address (four numbers 0-255) or a host name (dot-separated labels of letters, digits and
// hyphens, none starting or ending with a hyphen). Nothing is resolved.
[[nodiscard]] bool IsValidPeerAddressText(std::string_view text);

// A resolved peer: the socket address (kept opaque here) and the text it was resolved from.
struct PeerAddress {
  std::array<std::byte, 128> storage{};
  std::uint32_t length = 0;
  std::string text;

  // The same host at another port.
  [[nodiscard]] PeerAddress WithPort(int port) const;
  [[nodiscard]] int Port() const;
  // The numeric host ("192.168.0.10").
  [[nodiscard]] std::string HostText() const;
};

// Resolves an address text (IPv4) and port. Empty, with the resolver's or errno's code in *error,
// when the text does not resolve. A host name may make this wait for the resolver.
[[nodiscard]] std::optional<PeerAddress> Resolve(const std::string& text, int port, int* error);

// The reason for an error that Resolve or StreamSocket::Connect reported ("Connection refused",
// "Name or service not known").
[[nodiscard]] std::string AddressErrorText(int error);

enum class Ready { kReady, kWoken, kTimedOut, kFailed };

class StreamSocket {
 public:
  StreamSocket() = default;
  explicit StreamSocket(UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects a new non-blocking socket to the peer. Ends when the connect succeeded or failed,
  // when wake was signalled (ECANCELED), or after timeout_ms (ETIMEDOUT; -1: only the system's
  // own limit). *error gets errno's code of a failure.
  [[nodiscard]] static std::optional<StreamSocket> Connect(const PeerAddress& peer, const WakeFd& wake,
                                                           int timeout_ms, int* error);

  [[nodiscard]] bool Valid() const { return fd_.Valid(); }
  // Sends what the socket takes now (MSG_NOSIGNAL): the count sent, or -1 with errno (EAGAIN when
  // the socket's buffer is full).
  [[nodiscard]] long SendSome(std::span<const std::uint8_t> bytes) const;
  // Receives what is there now: the count, 0 when the peer closed, or -1 with errno (EAGAIN when
  // nothing is there).
  [[nodiscard]] long ReceiveSome(std::span<std::uint8_t> buffer) const;
  // Bytes received and not read yet.
  [[nodiscard]] int Pending() const;
  // Waits until the socket is ready for the events (POLLIN, POLLOUT), wake is signalled (it is
  // not drained here) or timeout_ms passed (-1: no limit). A socket in error or hung up counts as
  // ready: the next call on it tells what happened. events 0 waits for wake and errors only.
  [[nodiscard]] Ready Wait(short events, const WakeFd* wake, int timeout_ms) const;
  // The socket's pending error (SO_ERROR), 0 when none.
  [[nodiscard]] int PendingError() const;
  // Bytes sent that the peer has not acknowledged yet (SIOCOUTQ; the end of the stream counts as
  // one after ShutdownSend): 0 once the peer's system holds everything sent; -1 when it cannot be
  // told.
  [[nodiscard]] long Unacknowledged() const;
  // The close that follows resets the connection (RST) and drops what has not gone out, so that
  // the peer never takes a stream cut short for a whole one.
  void ResetOnClose() const;
  // No more sends; the peer sees the end of the stream once what was sent has arrived.
  void ShutdownSend() const;
  // Ends both directions; a wait or call on the socket on another thread returns at once.
  void ShutdownBoth() const;
  void Close() { fd_.Reset(); }

  // The connection's peer as a resolved address.
  [[nodiscard]] std::optional<PeerAddress> Peer() const;

 private:
  UniqueFd fd_;
};

// True for the error of a call on a non-blocking socket that could not go on now (EAGAIN).
[[nodiscard]] bool IsWouldBlock(int error);

// True for the errors after which a connection is gone for good (reset, broken, not connected).
[[nodiscard]] bool IsConnectionLost(int error);

// The name the programs write for why a connection closed: "WSAENETDOWN", "WSAECONNRESET",
// "WSAECONNABORTED", or empty for any other reason (an orderly close among them).
[[nodiscard]] std::string_view CloseReasonName(int error);

}  // namespace platform::net
