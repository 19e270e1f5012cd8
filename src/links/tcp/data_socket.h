// CDataSocket: the client side of a FAST data connection, a second TCP connection to the exchange
// beside the session connection. It is connected once, moves the raw bytes of one data phase and
// is closed; a new data phase makes a new one. Sends and receives block until they are done, the
// peer closes or fails, or Cancel wakes them.
//
// Every wait also ends when the session's own connection is found lost (WatchLink): a data
// connection is of no use without it.
//
// Threads: the thread that made it (the transfer thread) calls WatchLink, ConnectPeer, Send,
// Receive, WaitAcknowledged, WaitClosing, PauseUnlessCancelled, ShutdownSend, ResetOnClose and
// ShutDown. Cancel and IsConnected may be called from any thread at any time; the link_up test
// given to WatchLink is called on the owner's thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/wake_fd.h"

class CDataSocket {
 public:
  CDataSocket() = default;
  ~CDataSocket() = default;
  CDataSocket(const CDataSocket&) = delete;
  CDataSocket& operator=(const CDataSocket&) = delete;

  // The error of a wait that the watched link's loss ended.
  static constexpr int kLinkLost = ENOLINK;

  // link_up tells whether the session's connection still stands; every wait below asks it every
  // few milliseconds and ends with kLinkLost once it says no. Without it, only the data
  // connection's own events end a wait.
  void WatchLink(std::function<bool()> link_up) { link_up_ = std::move(link_up); }

  // Connects to the peer (address and port). True when connected; false when the socket could
  // not be made, the peer refused or could not be reached, the socket was connected before, or
  // Cancel came first. Waits as long as the system's connect does, unless cancelled, and (when
  // given) no longer than until.
  [[nodiscard]] bool ConnectPeer(const platform::net::PeerAddress& peer, const platform::Deadline* until = nullptr);

  // Hands the bytes to the connection: the count handed over, all of them unless the deadline
  // passed (*error ETIMEDOUT), the watched link was lost (kLinkLost), the send was cancelled
  // (ECANCELED) or the connection failed (errno's code).
  [[nodiscard]] long Send(std::span<const std::uint8_t> bytes, const platform::Deadline& until, int* error);
  // Waits for bytes and reads what came, at most buffer.size(): the count, 0 when the peer closed
  // the connection, or -1 with the code in *error: ETIMEDOUT when nothing came by the deadline,
  // kLinkLost, ECANCELED after Cancel, or errno's code.
  [[nodiscard]] long Receive(std::span<std::uint8_t> buffer, const platform::Deadline& until, int* error);
  // Bytes received and not read yet.
  [[nodiscard]] int Pending() const;

  // Bytes handed over that the peer has not acknowledged yet (the end of the stream counts as one
  // after ShutdownSend); -1 when it cannot be told.
  [[nodiscard]] long Unacknowledged() const;
  enum class Acknowledged { kAll, kTimedOut, kReset, kLinkLost, kCancelled };
  // Waits until the peer has acknowledged every byte handed over, the connection is reset, the
  // watched link is lost, Cancel comes or the deadline passes. Acknowledged bytes are in the
  // peer's system: only what the peer then does with them is its own.
  [[nodiscard]] Acknowledged WaitAcknowledged(const platform::Deadline& until);

  // What the peer did while the connection was watched after the data's end.
  enum class Closing { kQuiet, kClosed, kReset, kMoreData, kCancelled };
  // Watches the connection for a protocol duration after the data's end. More data (when
  // stop_at_data; otherwise it is read and dropped), a reset or a cancel end the watch at once; a
  // close by the peer is kClosed unless a reset follows it within the duration.
  [[nodiscard]] Closing WaitClosing(platform::Millis pause, bool stop_at_data);
  // A protocol pause that Cancel ends early; false when it was cancelled.
  bool PauseUnlessCancelled(platform::Millis pause) const;

  // No more sends: the peer sees the end of the stream after the last byte.
  void ShutdownSend();
  // The close that follows resets the connection and drops what has not gone out: after a failed
  // send, the peer must not see the rest of the stream and its good end.
  void ResetOnClose();
  // Writes "DATASocket ShutDown...", clears the connected flag and closes the socket. Also on a
  // socket that is closed already; always true.
  bool ShutDown();

  // Any thread: clears the connected flag and wakes whatever the owner waits on (connect, send,
  // receive, a pause); every later wait ends at once.
  void Cancel();
  [[nodiscard]] bool IsConnected() const { return m_bConnected.load(); }
  // The peer of the last ConnectPeer (its host and port), empty before.
  [[nodiscard]] const std::optional<platform::net::PeerAddress>& Peer() const { return peer_; }
  [[nodiscard]] bool Cancelled() const { return cancelled_.load(); }

 private:
  bool PauseUntil(const platform::Deadline& end) const;
  enum class Waited { kReady, kTimedOut, kLinkLost, kCancelled, kFailed };
  // Waits for the events as StreamSocket::Wait does, until the deadline (none: no limit), asking
  // the watched link between short slices.
  [[nodiscard]] Waited WaitWatched(short events, const platform::Deadline* until) const;
  [[nodiscard]] bool LinkLost() const { return link_up_ && !link_up_(); }
  [[nodiscard]] Closing AfterPeerClosed(const platform::Deadline& end) const;

  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> cancelled_{false};
  bool used_ = false;  // connected once already
  std::function<bool()> link_up_;
  std::optional<platform::net::PeerAddress> peer_;
  platform::WakeFd wake_;
  mutable std::mutex lock_;  // the socket's replacement and close against Cancel's shutdown
  platform::net::StreamSocket socket_;
};
