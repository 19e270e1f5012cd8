// CDataSocket: the client side of a FAST data connection, a second TCP connection to the exchange
// beside the session connection. It is connected once, moves the raw bytes of one data phase and
// is closed; a new data phase makes a new one. Sends and receives block until they are done, the
// peer closes or fails, or Cancel wakes them.
//
// Threads: the thread that made it (the transfer thread) calls ConnectPeer, Send, Receive,
// WaitClosing, PauseUnlessCancelled, ShutdownSend and ShutDown. Cancel and IsConnected may be
// called from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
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

  // Connects to the peer (address and port). True when connected; false when the socket could
  // not be made, the peer refused or could not be reached, the socket was connected before, or
  // Cancel came first. Waits as long as the system's connect does, unless cancelled.
  [[nodiscard]] bool ConnectPeer(const platform::net::PeerAddress& peer);

  // Hands every byte to the connection; false with errno's code in *error when the connection
  // failed or the send was cancelled (ECANCELED).
  [[nodiscard]] bool Send(std::span<const std::uint8_t> bytes, int* error);
  // Waits for bytes and reads what came, at most buffer.size(): the count, 0 when the peer closed
  // the connection, or -1 with errno's code in *error (ECANCELED after Cancel).
  [[nodiscard]] long Receive(std::span<std::uint8_t> buffer, int* error);
  // Bytes received and not read yet.
  [[nodiscard]] int Pending() const;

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
  [[nodiscard]] Closing AfterPeerClosed(const platform::Deadline& end) const;

  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> cancelled_{false};
  bool used_ = false;  // connected once already
  std::optional<platform::net::PeerAddress> peer_;
  platform::WakeFd wake_;
  mutable std::mutex lock_;  // the socket's replacement and close against Cancel's shutdown
  platform::net::StreamSocket socket_;
};
