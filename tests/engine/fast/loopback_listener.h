// A listening TCP socket of a test's own on a loopback address (127.0.0.1 unless told) at a port
// the kernel chose, standing in for the exchange's FAST listener; the port is handed to the code
// under test, so tests in parallel never clash.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace testing_support {

class LoopbackListener {
 public:
  // backlog: how many connections the kernel completes before any is accepted.
  explicit LoopbackListener(int backlog = 4, std::string host = "127.0.0.1")
      : host_(std::move(host)), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) {
      fd_.Reset();
      return;
    }
    socklen_t length = sizeof address;
    if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_.Get(), backlog) != 0 ||
        ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fd_.Reset();
      return;
    }
    port_ = ntohs(address.sin_port);
  }

  [[nodiscard]] bool Valid() const { return fd_.Valid(); }
  [[nodiscard]] int Fd() const { return fd_.Get(); }
  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] const std::string& Host() const { return host_; }
  // The listener's address at another port (the session's port, which FAST replaces with its own).
  [[nodiscard]] platform::net::PeerAddress Peer(int port) const {
    return platform::net::Resolve(host_, port, nullptr).value();
  }
  void Close() { fd_.Reset(); }

 private:
  std::string host_;
  platform::UniqueFd fd_;
  int port_ = 0;
};

// A port on which nobody listens: a connection to it is refused.
[[nodiscard]] inline int RefusingPort() {
  LoopbackListener listener;
  const int port = listener.Port();
  listener.Close();
  return port;
}

}  // namespace testing_support
