// The FAST data socket against real loopback sockets: a refused connection, a shut-down of a
// closed socket, the swlift status lines, a cancel from another thread that wakes a blocked
// connect and a blocked receive, the deadlines and the watched session connection that end a
// wait, and the wait for the peer's acknowledgement of every byte sent.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "engine/fast/loopback_listener.h"
#include "common/test_folder.h"
#include "links/tcp/data_socket.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"
#include "platform/unique_fd.h"
#include "sim/build_kind.h"

namespace data_socket_test {

using testing_support::LoopbackListener;
using Clock = std::chrono::steady_clock;

// How soon a cancel must have ended the wait: the kernel wakes the thread at once, so this is
// generous; sanitizer builds only check that it ends.
constexpr auto kWokenWithin = testing_support::kTimingIsFaithful ? std::chrono::milliseconds(100)
                                                                   : std::chrono::milliseconds(5000);

std::vector<std::string> StatusLinesSince(int first_slot) {
  std::vector<std::string> lines;
  for (int slot = first_slot; slot != StatusLineIndex();) {
    slot = (slot + 1) % kStatusLineCount;
    lines.push_back(StatusLineAt(slot));
  }
  return lines;
}

// Each test's trace file goes to a folder of its own.
class DataSocket : public ::testing::Test {
 protected:
  DataSocket() { SetTraceLocation(folder_.Path().string(), "data_socket"); }
  ~DataSocket() override { SetTraceLocation("", ""); }

 private:
  testfiles::TestFolder folder_{"data_socket"};
};

TEST_F(DataSocket, RefusedConnectionIsFalseAndTellsNobody) {
  for (const platform::ProgramVariant* variant : {&platform::kDbferryVariant, &platform::kSwliftVariant}) {
    SCOPED_TRACE(variant->program);
    const platform::ScopedProgramVariant program(*variant);
    LoopbackListener address_of;
    const int before = StatusLineIndex();
    CDataSocket socket;
    EXPECT_FALSE(socket.ConnectPeer(address_of.Peer(testing_support::RefusingPort())));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_TRUE(StatusLinesSince(before).empty()) << "a refused connection writes nothing of its own";
  }
}

TEST_F(DataSocket, ShutDownOfAClosedSocketWritesItsLineAndIsTrue) {
  CDataSocket never_connected;
  int before = StatusLineIndex();
  EXPECT_TRUE(never_connected.ShutDown());
  EXPECT_EQ(StatusLinesSince(before), std::vector<std::string>{"DATASocket ShutDown..."});

  LoopbackListener listener;
  CDataSocket socket;
  ASSERT_TRUE(socket.ConnectPeer(listener.Peer(listener.Port())));
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_TRUE(socket.ShutDown());
  EXPECT_FALSE(socket.IsConnected());
  before = StatusLineIndex();
  EXPECT_TRUE(socket.ShutDown());
  EXPECT_EQ(StatusLinesSince(before), std::vector<std::string>{"DATASocket ShutDown..."});
  EXPECT_FALSE(socket.ConnectPeer(listener.Peer(listener.Port()))) << "a data socket is connected once";
}

TEST_F(DataSocket, SwliftReportsTheConnectInAStatusLine) {
  const platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  LoopbackListener listener;
  const int before = StatusLineIndex();
  CDataSocket socket;
  ASSERT_TRUE(socket.ConnectPeer(listener.Peer(listener.Port())));
  EXPECT_EQ(StatusLinesSince(before), std::vector<std::string>{" TCP Socket Connect() : success \n"});
}

TEST_F(DataSocket, CancelWakesABlockedReceive) {
  LoopbackListener listener;  // the kernel completes the connection; nobody ever sends
  CDataSocket socket;
  ASSERT_TRUE(socket.ConnectPeer(listener.Peer(listener.Port())));
  auto receive = std::async(std::launch::async, [&socket] {
    std::array<std::uint8_t, 64> buffer{};
    int error = 0;
    const long got = socket.Receive(buffer, platform::Deadline(platform::Millis(600000)), &error);
    return std::pair(got, error);
  });
  ASSERT_EQ(receive.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the receive waits";
  const auto cancelled = Clock::now();
  socket.Cancel();
  ASSERT_EQ(receive.wait_for(kWokenWithin), std::future_status::ready);
  EXPECT_LT(Clock::now() - cancelled, kWokenWithin);
  EXPECT_EQ(receive.get(), std::pair(-1L, ECANCELED));
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_FALSE(socket.PauseUnlessCancelled(platform::Millis(60000))) << "every later wait ends at once";
}

// A listener that never accepts, with its queue full: the kernel drops further connection
// requests, and a connect waits.
std::vector<platform::net::StreamSocket> FillTheQueue(const LoopbackListener& listener) {
  std::vector<platform::net::StreamSocket> fillers;
  const platform::WakeFd no_wake;
  for (int i = 0; i < 16; ++i) {
    int error = 0;
    auto filler = platform::net::StreamSocket::Connect(listener.Peer(listener.Port()), no_wake, 200, &error);
    if (!filler) {
      EXPECT_EQ(error, ETIMEDOUT);
      break;
    }
    fillers.push_back(std::move(*filler));
  }
  return fillers;
}

TEST_F(DataSocket, CancelWakesABlockedConnect) {
  LoopbackListener listener(0);
  const std::vector<platform::net::StreamSocket> fillers = FillTheQueue(listener);
  CDataSocket socket;
  auto connect = std::async(std::launch::async, [&] { return socket.ConnectPeer(listener.Peer(listener.Port())); });
  ASSERT_EQ(connect.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the connect waits";
  const auto cancelled = Clock::now();
  socket.Cancel();
  ASSERT_EQ(connect.wait_for(kWokenWithin), std::future_status::ready);
  EXPECT_LT(Clock::now() - cancelled, kWokenWithin);
  EXPECT_FALSE(connect.get());
  EXPECT_FALSE(socket.IsConnected());
}

// A connected pair: our data socket and the peer's accepted end.
struct Pair {
  LoopbackListener listener;
  CDataSocket socket;
  platform::UniqueFd peer;

  explicit Pair(std::function<bool()> link_up = {}) {
    socket.WatchLink(std::move(link_up));
    EXPECT_TRUE(socket.ConnectPeer(listener.Peer(listener.Port())));
    pollfd ready{listener.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 5000), 1);
    peer = platform::UniqueFd(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  // Hands the bytes over, as much as the connection takes within the (protocol) time.
  long Send(std::size_t size, platform::Millis within) {
    const std::vector<std::uint8_t> bytes(size, 0x5A);
    int error = 0;
    return socket.Send(bytes, platform::Deadline(within), &error);
  }
};

// Reads the peer's end until the stream ends: what came.
std::size_t Drain(int fd) {
  std::array<std::uint8_t, 65536> buffer{};
  std::size_t got = 0;
  while (true) {
    const long n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return got;
    got += static_cast<std::size_t>(n);
  }
}

TEST_F(DataSocket, AConnectEndsAtItsDeadline) {
  LoopbackListener listener(0);
  const std::vector<platform::net::StreamSocket> fillers = FillTheQueue(listener);
  CDataSocket socket;
  const platform::Deadline until(platform::Millis(300));
  const auto started = Clock::now();
  EXPECT_FALSE(socket.ConnectPeer(listener.Peer(listener.Port()), &until));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(290));
  EXPECT_FALSE(socket.IsConnected());
}

// A peer that never reads takes only what its buffers hold: a large send ends at its deadline
// with the count handed over, and what was handed over stays unacknowledged.
TEST_F(DataSocket, WhatAPeerDoesNotTakeStaysUnacknowledged) {
  Pair pair;
  constexpr std::size_t kLarge = 32u << 20;
  const long handed = pair.Send(kLarge, platform::Millis(300));
  EXPECT_GT(handed, 0);
  EXPECT_LT(handed, static_cast<long>(kLarge));
  pair.socket.ShutdownSend();
  EXPECT_EQ(pair.socket.WaitAcknowledged(platform::Deadline(platform::Millis(300))),
            CDataSocket::Acknowledged::kTimedOut);
  EXPECT_GT(pair.socket.Unacknowledged(), 0);
}

// Every way the wait for the acknowledgements ends.
TEST_F(DataSocket, TheWaitForTheAcknowledgementsEndsAsThePeerDoes) {
  enum class Peer { kReadsAll, kResets, kLosesTheSession };
  const struct Case {
    const char* name;
    Peer peer;
    CDataSocket::Acknowledged ends;
  } cases[] = {
      {"the peer reads every byte", Peer::kReadsAll, CDataSocket::Acknowledged::kAll},
      {"the peer resets the connection", Peer::kResets, CDataSocket::Acknowledged::kReset},
      {"the session's connection is lost", Peer::kLosesTheSession, CDataSocket::Acknowledged::kLinkLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> link_up{true};
    Pair pair([&link_up] { return link_up.load(); });
    constexpr std::size_t kLarge = 32u << 20;  // more than the buffers of a peer that does not read hold
    std::thread peer;
    if (c.peer == Peer::kReadsAll) {
      peer = std::thread([&pair] { (void)Drain(pair.peer.Get()); });
      ASSERT_EQ(pair.Send(kLarge, platform::Millis(60000)), static_cast<long>(kLarge));
    } else {
      ASSERT_GT(pair.Send(kLarge, platform::Millis(300)), 0);
    }
    pair.socket.ShutdownSend();
    if (c.peer == Peer::kResets) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(pair.peer.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      pair.peer.Reset();
    }
    if (c.peer == Peer::kLosesTheSession) link_up = false;
    EXPECT_EQ(pair.socket.WaitAcknowledged(platform::Deadline(platform::Millis(60000))), c.ends);
    if (c.peer == Peer::kReadsAll) {
      EXPECT_EQ(pair.socket.Unacknowledged(), 0);
    }
    if (peer.joinable()) peer.join();
  }
}

// A receive ends when nothing came by its deadline, and at once when the watched session
// connection is lost.
TEST_F(DataSocket, AReceiveEndsAtItsDeadlineAndWithTheSessionsConnection) {
  std::atomic<bool> link_up{true};
  Pair pair([&link_up] { return link_up.load(); });
  std::array<std::uint8_t, 64> buffer{};
  int error = 0;
  EXPECT_EQ(pair.socket.Receive(buffer, platform::Deadline(platform::Millis(100)), &error), -1);
  EXPECT_EQ(error, ETIMEDOUT);

  auto receive = std::async(std::launch::async, [&pair, &buffer] {
    int code = 0;
    const long got = pair.socket.Receive(buffer, platform::Deadline(platform::Millis(600000)), &code);
    return std::pair(got, code);
  });
  ASSERT_EQ(receive.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the receive waits";
  link_up = false;
  ASSERT_EQ(receive.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(receive.get(), std::pair(-1L, CDataSocket::kLinkLost));
}

}  // namespace data_socket_test
