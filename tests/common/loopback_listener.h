// A listening socket on 127.0.0.1 at a port the kernel picks, for tests that need a peer to connect
// to and do not depend on the exchange's fixed ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace testnet {

struct LoopbackListener {
  platform::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;

  // backlog 0 with its queue filled drops further SYNs (a connect that stays pending);
  // receive_buffer > 0: the accepted sockets' receive buffer (a peer that holds little).
  explicit LoopbackListener(int backlog = 4, int receive_buffer = 0) {
    if (receive_buffer > 0) {
      EXPECT_EQ(::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer), 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.Get(), backlog), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  [[nodiscard]] platform::UniqueFd Accept() const {
    return platform::UniqueFd(::accept4(fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
};

}  // namespace testnet
