// CSessionSocket: the session connection to the exchange as the socket thread works it: the
// connect, sends that never block the thread for good, the receive passes that move arrived bytes
// into the receive store (or, in queue mode, the line's receive queue), and the lines the
// programs write when the connection closes. Received bytes are read only while there is room
// for them: the rest stays in the kernel until a taker makes room, so nothing is dropped.
//
// Threads: only the socket thread calls the members, except IsConnected and ConnectedPeer (any
// thread) and the queue mode, which the line switches between data phases.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "links/tcp/tcp_stores.h"
#include "platform/socket.h"
#include "platform/wake_fd.h"

class CByteQueue;

// Formats a byte dump with its prefix; the session's formatter masks a password in the bytes.
using TcpDumpFormat = std::string (*)(std::string_view prefix, std::span<const std::uint8_t> bytes);

class CSessionSocket {
 public:
  explicit CSessionSocket(TcpReceiveStore& receive);

  // The queue that takes received bytes while queue mode is on (null: none).
  void SetQueue(CByteQueue* queue) { queue_ = queue; }
  // Switches queue mode between receive passes. Switched on, the bytes already held in the receive
  // store (what the exchange sent right behind its last answer: the transfer's first bytes) move
  // to the queue ahead of everything read later.
  void SetQueueMode(bool on);
  [[nodiscard]] bool QueueMode() const { return queue_mode_.load() && queue_ != nullptr; }
  void SetDumpFormat(TcpDumpFormat format) { dump_format_.store(format); }

  [[nodiscard]] bool IsConnected() const { return connected_.load(); }
  [[nodiscard]] std::optional<platform::net::PeerAddress> ConnectedPeer() const;

  // Connects to the peer; cancel ends a connect in progress. *error gets errno's code.
  [[nodiscard]] bool Connect(const platform::net::PeerAddress& peer, const platform::WakeFd& cancel, int* error);
  // Closes the connection (a close request): no lines.
  void Close();

  // Sends bytes until all are out, the connection is lost, cancel is signalled or the socket took
  // nothing for stall_ms of real time; received bytes are read meanwhile. *error gets errno's
  // code of a failure. Returns the count sent.
  struct SendResult {
    int sent = 0;
    int error = 0;  // 0: everything went out
  };
  [[nodiscard]] SendResult Send(std::span<const std::uint8_t> bytes, const platform::WakeFd& cancel, int stall_ms);

  // Whether the thread should poll the socket for input: connected, and there is room for what
  // arrives, or a full store has not yet been noted.
  [[nodiscard]] bool WantsInput() const;
  // The socket has input: read what fits; the close lines when the peer ended the connection.
  void OnReceive();
  // True when the last pass stopped for want of room (a taker making room must wake the thread).
  [[nodiscard]] bool Starved() const { return starved_.load(); }

  // The socket's descriptor state for the thread's poll (the socket itself is not handed out).
  [[nodiscard]] platform::net::Ready Wait(short events, const platform::WakeFd& wake, int timeout_ms) const;

  // The socket's pending error (0: none, or no socket).
  [[nodiscard]] int PendingError() const { return socket_.Valid() ? socket_.PendingError() : 0; }

  // The dump of bytes sent or received, through the session's formatter.
  [[nodiscard]] std::string Dump(std::string_view prefix, std::span<const std::uint8_t> bytes) const;

  // The connection is gone (the peer closed it, or a send or receive found it lost): flag cleared,
  // the status lines " ", "\nSocket Closed..." and the reason's name.
  void OnClose(int error);

 private:
  [[nodiscard]] int Room() const;
  void Store(std::span<const std::uint8_t> bytes);
  void NoteNoRoom();

  TcpReceiveStore& receive_;
  CByteQueue* queue_ = nullptr;
  std::atomic<bool> queue_mode_{false};
  std::mutex pass_lock_;  // one receive step (room, read, store) or one switch of mode at a time
  std::atomic<TcpDumpFormat> dump_format_;
  platform::net::StreamSocket socket_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> starved_{false};
  bool full_noted_ = false;  // the full store's trace was written for this spell
  mutable std::mutex peer_lock_;
  std::optional<platform::net::PeerAddress> peer_;
};
