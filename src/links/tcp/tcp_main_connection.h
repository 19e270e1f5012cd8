// What a FAST data connection needs of the session's main connection: whether it is still up, and
// the peer it is connected to (the data connection goes to the same host, at its own port).
//
// Threads: any thread may ask, at any time.
#pragma once

#include <optional>

#include "platform/socket.h"

class TcpMainConnection {
 public:
  virtual ~TcpMainConnection() = default;
  [[nodiscard]] virtual bool IsSocketConnected() const = 0;
  // The resolved peer of the connection; empty while none was made.
  [[nodiscard]] virtual std::optional<platform::net::PeerAddress> ConnectedPeer() const = 0;
};
