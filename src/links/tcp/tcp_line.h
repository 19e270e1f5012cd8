// TcpLine: the TCP link of one session. It owns the socket thread with its session connection, the
// receive queue of the data phases and the data phase's ZMODEM back-end; nobody else touches the
// connection. The session makes its requests through Thread() and hands DataLink to the transfer;
// the FAST transfer asks it, as the main connection, for the peer and the connection's state.
//
// Threads: the session worker creates, begins and ends data phases and destroys it; the transfer
// thread uses DataLink during a data phase; any thread may ask IsSocketConnected and ConnectedPeer.
// A requester that took bytes out of the receive buffer calls NotifyRoom, so that a socket thread
// that stopped reading for want of room reads on.
#pragma once

#include <memory>
#include <optional>

#include "links/tcp/tcp_main_connection.h"
#include "links/tcp/tcp_stores.h"
#include "links/tcp/tcp_thread.h"
#include "links/zmodem_link.h"

class TcpLine final : public TcpMainConnection {
 public:
  TcpLine(TcpSendSource& send, TcpReceiveStore& receive);
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  [[nodiscard]] CTCPThread& Thread();

  // Received bytes go into the receive queue (queue mode) from BeginDataPhase to EndDataPhase
  // where queue_mode is set, into the receive store otherwise.
  void BeginDataPhase(bool queue_mode);
  void EndDataPhase();
  [[nodiscard]] ZmodemLink& DataLink();

  void NotifyRoom();

  [[nodiscard]] bool IsSocketConnected() const override;
  [[nodiscard]] std::optional<platform::net::PeerAddress> ConnectedPeer() const override;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
