// The TCP link's socket layer against real loopback sockets: which address texts a user may type,
// a connect to a port where nobody listens, a connect woken by its cancel, and a send to a closed
// connection that fails with EPIPE instead of killing the program with SIGPIPE.
#include "platform/socket.h"

#include "common/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace socket_test {

using platform::UniqueFd;
using platform::WakeFd;
using platform::net::PeerAddress;
using platform::net::StreamSocket;

TEST(PeerAddressText, AcceptsDottedIpv4AndHostNamesOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"192.168.0.10", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"exchange-7.site.example", true},
      {"localhost", true},
      {"a", true},
      {std::string(63, 'h') + ".example", true},
      {"", false},
      {"192.168.0", false},
      {"192.168.0.256", false},
      {"192.168.0.10.", false},
      {"192.168.010.1", false},  // the resolver would read 010 as octal
      {"1..2.3", false},
      {"-exchange", false},
      {"exchange-", false},
      {"exch ange", false},
      {"exchange;reboot", false},
      {"exchange_7", false},
      {"192.168.0.10:5002", false},
      {std::string(64, 'h') + ".example", false},
      {std::string(256, 'a'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::net::IsValidPeerAddressText(c.text), c.valid) << '"' << c.text << '"';
  }
}

using Listener = testnet::LoopbackListener;

PeerAddress Loopback(int port) {
  int error = 0;
  const auto peer = platform::net::Resolve("127.0.0.1", port, &error);
  EXPECT_TRUE(peer.has_value()) << error;
  return peer.value_or(PeerAddress{});
}

// A connection to the listener, and the listener's end of it.
struct Connection {
  const WakeFd wake;
  std::optional<StreamSocket> socket;
  UniqueFd far;

  explicit Connection(const Listener& listener) {
    int error = 0;
    socket = StreamSocket::Connect(Loopback(listener.port), wake, 5000, &error);
    EXPECT_TRUE(socket.has_value()) << error;
    if (socket) far = listener.Accept();
  }
};

TEST(StreamSocket, ConnectsAndCarriesBytesBothWays) {
  const Listener listener;
  const Connection connection(listener);
  ASSERT_TRUE(connection.socket.has_value());
  const auto& socket = connection.socket;
  const UniqueFd& far = connection.far;
  const WakeFd& wake = connection.wake;
  const std::uint8_t out[] = {0x02, 0x10, 0x03};
  EXPECT_EQ(socket->SendSome(out), 3);
  std::uint8_t in[8] = {};
  EXPECT_EQ(::recv(far.Get(), in, sizeof in, 0), 3);
  EXPECT_EQ(::send(far.Get(), out, 2, 0), 2);
  EXPECT_EQ(socket->Wait(POLLIN, &wake, 5000), platform::net::Ready::kReady);
  EXPECT_EQ(socket->Pending(), 2);
  EXPECT_EQ(socket->ReceiveSome(in), 2);
  EXPECT_EQ(socket->ReceiveSome(in), -1);
  EXPECT_EQ(errno, EAGAIN);
  const auto peer = socket->Peer();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->HostText(), "127.0.0.1");
  EXPECT_EQ(peer->Port(), listener.port);
  EXPECT_EQ(peer->WithPort(9777).Port(), 9777);
}

TEST(StreamSocket, ConnectWhereNobodyListensFailsAtOnce) {
  int port = 0;
  {
    const Listener closed;  // a port that was just free, and is free again
    port = closed.port;
  }
  const WakeFd wake;
  int error = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(StreamSocket::Connect(Loopback(port), wake, 5000, &error).has_value());
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A listener whose backlog is full drops the next SYN, so the connect stays pending until the
// cancel wakes it.
TEST(StreamSocket, PendingConnectEndsWhenWoken) {
  const Listener listener(0);
  const WakeFd wake;
  std::vector<StreamSocket> fillers;
  int error = 0;
  for (int i = 0; i < 4; ++i) {
    auto filler = StreamSocket::Connect(Loopback(listener.port), wake, 300, &error);
    if (!filler) break;
    fillers.push_back(std::move(*filler));
  }
  ASSERT_EQ(error, ETIMEDOUT) << "the backlog never filled";
  std::thread canceller([&wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    wake.Signal();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(StreamSocket::Connect(Loopback(listener.port), wake, 30000, &error).has_value());
  canceller.join();
  EXPECT_EQ(error, ECANCELED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(StreamSocket, SendToAClosedConnectionFailsWithoutSigpipe) {
  const Listener listener;
  Connection connection(listener);
  ASSERT_TRUE(connection.socket.has_value());
  const auto& socket = connection.socket;
  connection.far.Reset();  // the far end closes at once
  std::vector<std::uint8_t> bytes(4096, 0x55);
  long sent = 0;
  for (int i = 0; i < 100 && sent >= 0; ++i) {
    sent = socket->SendSome(bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(sent, -1);
  EXPECT_TRUE(platform::net::IsConnectionLost(errno)) << errno;
}

TEST(StreamSocket, ShutdownWakesAWaitOnAnotherThread) {
  const Listener listener;
  const Connection connection(listener);
  ASSERT_TRUE(connection.socket.has_value());
  const auto& socket = connection.socket;
  std::thread stopper([&socket] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    socket->ShutdownBoth();
  });
  EXPECT_EQ(socket->Wait(POLLIN, nullptr, 20000), platform::net::Ready::kReady);
  stopper.join();
  std::uint8_t byte = 0;
  EXPECT_EQ(socket->ReceiveSome({&byte, 1}), 0);
}

TEST(CloseReasonName, NamesTheThreeReasonsTheProgramsReport) {
  EXPECT_EQ(platform::net::CloseReasonName(ENETDOWN), "WSAENETDOWN");
  EXPECT_EQ(platform::net::CloseReasonName(ECONNRESET), "WSAECONNRESET");
  EXPECT_EQ(platform::net::CloseReasonName(ECONNABORTED), "WSAECONNABORTED");
  EXPECT_EQ(platform::net::CloseReasonName(0), "");
}

TEST(WakeFd, KeepsASignalUntilDrained) {
  const WakeFd wake;
  ASSERT_TRUE(wake.Valid());
  EXPECT_FALSE(wake.Drain());
  wake.Signal();
  wake.Signal();
  pollfd fd{wake.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 1);
  EXPECT_TRUE(wake.Drain());
  EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

TEST(WakeFd, AWaitEndsWhenSignalledOrAfterItsTime) {
  const WakeFd wake;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wake.Wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  std::thread signaller([&wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake.Signal();
  });
  EXPECT_TRUE(wake.Wait(20000));
  signaller.join();
  EXPECT_TRUE(wake.Wait(0)) << "a wait does not drain the signal";
}

}  // namespace socket_test
