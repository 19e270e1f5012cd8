// The FAST data socket against real loopback sockets: a refused connection, a shut-down of a
// closed socket, the swlift status lines, and a cancel from another thread that wakes a blocked
// connect and a blocked receive.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "engine/fast/loopback_listener.h"
#include "common/test_folder.h"
#include "links/tcp/data_socket.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"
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
    const long got = socket.Receive(buffer, &error);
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

TEST_F(DataSocket, CancelWakesABlockedConnect) {
  // A listener that never accepts, with its queue full: the kernel drops further connection
  // requests, and a connect waits.
  LoopbackListener listener(0);
  std::vector<platform::net::StreamSocket> fillers;
  const platform::WakeFd no_wake;
  for (int i = 0; i < 16; ++i) {
    int error = 0;
    auto filler = platform::net::StreamSocket::Connect(listener.Peer(listener.Port()), no_wake, 200, &error);
    if (!filler) {
      ASSERT_EQ(error, ETIMEDOUT);
      break;
    }
    fillers.push_back(std::move(*filler));
  }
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

}  // namespace data_socket_test
