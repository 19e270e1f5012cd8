// The socket thread against a real loopback peer: the requests and their answers, the texts the
// programs write, the dumps and their limits, a password masked in a dump, a receive buffer that
// fills (nothing dropped: the rest waits in the kernel), a send that the peer stalls (only the
// unsent rest goes again), a reset connection, and the ending of the thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "links/tcp/send_done.h"
#include "logging/text_format.h"
#include "platform/program_variant.h"
#include "tcp_fixture.h"

namespace tcp_thread_test {

using namespace std::chrono_literals;
using tcptest::Bytes;
using tcptest::TcpLineTest;
using testing_support::Eventually;

using Clock = std::chrono::steady_clock;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (const auto b : bytes) hex += FormatText(" %02x", b);
  return hex;
}

TEST_F(TcpLineTest, ConnectsSendsReceivesAndCloses) {
  Connect();
  EXPECT_TRUE(Thread().IsSocketConnected());
  ASSERT_TRUE(Thread().ConnectedPeer().has_value());
  EXPECT_EQ(Thread().ConnectedPeer()->Port(), listener_->port);

  ASSERT_TRUE(Append({0x02, 0x10, 0x03}));
  EXPECT_TRUE(TcpFlushSendBuffer(Thread()));
  EXPECT_EQ(tcptest::ReadExactly(peer_.Get(), 3), (std::vector<std::uint8_t>{0x02, 0x10, 0x03}));
  EXPECT_EQ(send_buffer_.Count(), 0);
  EXPECT_TRUE(HasLine("RAWWriteData[3/3]: 02 10 03"));

  tcptest::SendAll(peer_.Get(), {0x41, 0x42, 0x43});
  std::uint8_t in[8] = {};
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 3; }));
  EXPECT_EQ(TcpReadBytes(Thread(), in), 3);
  EXPECT_EQ(in[0], 0x41);
  EXPECT_TRUE(HasLine("Socket-Received[+3=3]: 41 42 43"));

  EXPECT_TRUE(TcpDisconnect(Thread()));
  EXPECT_FALSE(Thread().IsSocketConnected());
  EXPECT_EQ(tcptest::ReadExactly(peer_.Get(), 1, 2s).size(), 0U) << "the peer sees the end of the stream";
  EXPECT_TRUE(TcpDisconnect(Thread())) << "a close request is answered done whatever the state";
  EXPECT_TRUE(EndSocketThread(Thread()));
}

TEST_F(TcpLineTest, ConnectWhereNobodyListensFailsAtOnceAndAHostNameResolves) {
  int free_port = 0;
  {
    const tcptest::Listener closed;
    free_port = closed.port;
  }
  MakeLine();
  Thread().SetAddress("127.0.0.1", free_port);
  const auto started = Clock::now();
  EXPECT_FALSE(PostSocketThreadRequest(Thread(), WM_SOCKET_CONNECT));
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_FALSE(Thread().IsSocketConnected());

  const tcptest::Listener listener;
  Thread().SetAddress("localhost", listener.port);
  EXPECT_TRUE(PostSocketThreadRequest(Thread(), WM_SOCKET_CONNECT));
  EXPECT_TRUE(PostSocketThreadRequest(Thread(), WM_SOCKET_CONNECT)) << "already connected: done";
}

TEST_F(TcpLineTest, AWaitWithNothingArrivingFailsAfterAboutASecondAndAtOnceWhenClosed) {
  platform::SetProtocolSpeedUp(10);  // 1050 ms of protocol time: 105 ms
  Connect();
  std::uint8_t in[4] = {};
  auto started = Clock::now();
  EXPECT_EQ(TcpReadBytes(Thread(), in), -1);
  EXPECT_GE(Clock::now() - started, 100ms);

  // A wait is answered the moment bytes come, not at the end of a pass.
  platform::SetProtocolSpeedUp(1);
  std::thread late([this] {
    std::this_thread::sleep_for(200ms);
    tcptest::SendAll(peer_.Get(), {0x55});
  });
  started = Clock::now();
  EXPECT_EQ(TcpReadBytes(Thread(), in), 1);
  EXPECT_LT(Clock::now() - started, 1000ms);
  late.join();

  // After the peer closed: done while bytes are held, failed at once when none are.
  tcptest::SendAll(peer_.Get(), {0x01, 0x02});
  peer_.Reset();
  ASSERT_TRUE(Eventually([&] { return !Thread().IsSocketConnected(); }));
  EXPECT_EQ(TcpReadBytes(Thread(), in), 2);
  started = Clock::now();
  EXPECT_EQ(TcpReadBytes(Thread(), in), -1);
  EXPECT_LT(Clock::now() - started, 500ms);
  EXPECT_EQ(LinesFrom(" "), (std::vector<std::string>{" ", "", "Socket Closed..."}));
}

TEST_F(TcpLineTest, SendDumpsAreWrittenForFewerThanTwentyBytesWithThePasswordMasked) {
  Connect();
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string dump;  // empty: no dump
  };
  const Case cases[] = {
      {{}, "RAWWriteData[0/0]:"},
      {Bytes(19), "RAWWriteData[19/19]:" + Hex(Bytes(19))},
      {Bytes(20), ""},
      {{0x02, 0x10, 0x18, 0x04, '1', '2', '3', '4', 0x03}, "RAWWriteData[9/9]: 02 10 18 04 ** ** ** ** 03"},
  };
  for (const Case& c : cases) {
    const int before = static_cast<int>(Lines().size());
    if (!c.bytes.empty()) {
      ASSERT_TRUE(Append(c.bytes));
    }
    EXPECT_TRUE(TcpFlushSendBuffer(Thread()));
    EXPECT_EQ(tcptest::ReadExactly(peer_.Get(), c.bytes.size()), c.bytes);
    const auto lines = Lines();
    const std::vector<std::string> added(lines.begin() + before, lines.end());
    EXPECT_EQ(added, c.dump.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.dump})
        << c.bytes.size() << " bytes";
  }
}

TEST_F(TcpLineTest, ASendOnAClosedConnectionSaysSoAndCancelsARunningTransfer) {
  Connect();
  int cancels = 0;
  Thread().SetTransferCancel([&cancels] { ++cancels; });
  peer_.Reset();
  ASSERT_TRUE(Eventually([&] { return !Thread().IsSocketConnected(); }));
  ASSERT_TRUE(Append({0x02, 0x03}));
  EXPECT_FALSE(TcpFlushSendBuffer(Thread()));
  EXPECT_TRUE(HasLine("Socket has been closed"));
  EXPECT_EQ(cancels, 1);
  Thread().SetTransferCancel({});
}

TEST_F(TcpLineTest, AReadTakesFromTheFrontAndLeavesTheRest) {
  Connect();
  const auto sent = Bytes(25);
  tcptest::SendAll(peer_.Get(), sent);
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 25; }));
  std::uint8_t in[10] = {};
  EXPECT_EQ(TcpReadBytes(Thread(), in), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(in, in + 10), std::vector<std::uint8_t>(sent.begin(), sent.begin() + 10));
  EXPECT_EQ(recv_buffer_.Held(), std::vector<std::uint8_t>(sent.begin() + 10, sent.end()));
}

// Our PASSWORD_REQ coming back (a line that echoes) in two or three pieces, cut anywhere: each
// receive dumps what is held from the frame's start on, so every dump that reaches the password's
// place shows it masked, in dbferry's form and in swlift's.
TEST_F(TcpLineTest, AReceivedPasswordRequestSplitAnywhereIsMaskedInEveryDump) {
  const std::vector<std::uint8_t> request = {0x02, 0x10, 0x18, 0x04, 0x37, 0x48, 0x33, 0x6b, 0x03};
  Connect();
  for (const platform::ProgramVariant* variant : {&platform::kDbferryVariant, &platform::kSwliftVariant}) {
    const platform::ScopedProgramVariant chosen(*variant);
    for (std::size_t first = 1; first < request.size(); ++first) {
      for (std::size_t second = first; second < request.size(); ++second) {
        SCOPED_TRACE(testing::Message() << variant->title << ": cuts at " << first << " and " << second);
        recv_buffer_.Clear();
        const std::size_t lines_before = Lines().size();
        const std::pair<std::size_t, std::size_t> pieces[] = {{0, first}, {first, second}, {second, request.size()}};
        for (const auto& [from, to] : pieces) {
          if (to == from) continue;
          tcptest::SendAll(peer_.Get(), std::vector<std::uint8_t>(request.begin() + static_cast<long>(from),
                                                               request.begin() + static_cast<long>(to)));
          const std::string dump = FormatText("Socket-Received[+%d=%d]:", static_cast<int>(to - from), static_cast<int>(to));
          ASSERT_TRUE(Eventually([&] {
            const auto lines = Lines();
            return std::any_of(lines.begin() + static_cast<long>(lines_before), lines.end(),
                               [&](const std::string& line) { return line.starts_with(dump); });
          }));
        }
        const auto lines = Lines();
        for (auto line = lines.begin() + static_cast<long>(lines_before); line != lines.end(); ++line) {
          if (!line->starts_with("Socket-Received[")) continue;
          // Each byte held is one blank and two characters.
          const auto held = static_cast<std::size_t>(std::count(line->begin(), line->end(), ' '));
          EXPECT_TRUE(line->ends_with(":" + std::string(" 02 10 18 04 ** ** ** ** 03").substr(0, 3 * held))) << *line;
        }
      }
    }
  }
}

// A full receive buffer drops nothing: the thread stops reading, traces the full buffer once,
// and reads the rest once a taker has made room.
TEST_F(TcpLineTest, AFullReceiveBufferHoldsTheRestBackUntilThereIsRoom) {
  Connect(32);
  const auto first = Bytes(10, 1);
  const auto then = Bytes(30, 2);
  tcptest::SendAll(peer_.Get(), first);
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 10; }));
  tcptest::SendAll(peer_.Get(), then);
  ASSERT_TRUE(Eventually([&] { return HasLine("TCP s/w buffer full, remaining = 0"); }));
  EXPECT_EQ(recv_buffer_.Count(), 32);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(CountOf("TCP s/w buffer full, remaining = 0"), 1) << "once per full spell";

  std::vector<std::uint8_t> taken(40);
  EXPECT_EQ(TcpReadBytes(Thread(), std::span(taken).first(32)), 32);
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 8; }));
  EXPECT_EQ(TcpReadBytes(Thread(), std::span(taken).subspan(32)), 8);
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), then.begin(), then.end());
  EXPECT_EQ(taken, expected);
}

// A peer that stops reading stalls a send part-way; the retry sends only what had not gone out.
TEST_F(TcpLineTest, AStalledSendIsRetriedWithTheUnsentRestOnly) {
  // The field's times: a stall of 1 s, a retry pause of 1 s and the requester's wait of 6 s leave
  // a busy machine seconds between the retry and the requester's end.
  Connect(32768, 4096);
  const auto payload = Bytes(8 << 20, 3);
  ASSERT_TRUE(Append(payload));
  bool answered = false;
  std::thread requester([&] { answered = TcpFlushSendBuffer(Thread()); });
  // The peer reads nothing until the send has stalled: the socket takes what its buffers hold,
  // then nothing for a second.
  EXPECT_TRUE(Eventually([&] { return HasLine("The Socket Error Code is 11"); }));
  // The whole payload is read, however long a loaded machine takes: a reader that gave up early
  // would stall the retried send (failing the flush) and leave bytes behind for the check below.
  const auto received = tcptest::ReadExactly(peer_.Get(), payload.size(), 60s);
  requester.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(tcptest::ReadExactly(peer_.Get(), 1, 200ms).size(), 0U) << "no byte sent twice";
  EXPECT_TRUE(received == payload) << "the rest follows what went out";
  EXPECT_EQ(send_buffer_.Count(), 0);
}

// Bytes appended after a purge are not dropped by the answer of a send that was under way.
TEST_F(TcpLineTest, APurgeDuringASendKeepsTheBytesAppendedAfterIt) {
  platform::SetProtocolSpeedUp(4);
  Connect(32768, 4096);
  const auto payload = Bytes(8 << 20, 4);
  ASSERT_TRUE(Append(payload));
  std::thread requester([&] { (void)TcpFlushSendBuffer(Thread()); });
  std::this_thread::sleep_for(100ms);
  send_buffer_.Clear();
  ASSERT_TRUE(Append({0x02, 0x10, 0x03}));
  (void)tcptest::ReadExactly(peer_.Get(), payload.size(), 5s);
  requester.join();
  EXPECT_EQ(send_buffer_.Pending().bytes, (std::vector<std::uint8_t>{0x02, 0x10, 0x03}));
}

TEST_F(TcpLineTest, AResetConnectionIsLostAtOnceWithTheCloseLines) {
  Connect();
  tcptest::Reset(peer_);
  ASSERT_TRUE(Eventually([&] { return !Thread().IsSocketConnected(); }));
  EXPECT_EQ(LinesFrom(" "), (std::vector<std::string>{" ", "", "Socket Closed...", "WSAECONNRESET"}));
  ASSERT_TRUE(Append({0x02, 0x03}));
  const auto started = Clock::now();
  EXPECT_FALSE(TcpFlushSendBuffer(Thread()));
  EXPECT_LT(Clock::now() - started, 1s) << "no retries on a lost connection";
  EXPECT_FALSE(HasLine("The Socket Error Code is 104"));
}

TEST_F(TcpLineTest, SendsAfterTheConnectionWasLostFailWithoutRetries) {
  Connect();
  int cancels = 0;
  Thread().SetTransferCancel([&cancels] { ++cancels; });
  tcptest::Reset(peer_);
  // The first sends may still find the socket up (a reset can come after the send took the
  // bytes): either way every send fails at once and the lines come once.
  ASSERT_TRUE(Eventually([&] {
    (void)Append({0x01});
    return !TcpFlushSendBuffer(Thread());
  }));
  EXPECT_FALSE(Thread().IsSocketConnected());
  EXPECT_EQ(CountOf("Socket Closed..."), 1);
  EXPECT_GE(cancels, 1);
  EXPECT_FALSE(HasLine("The Socket Error Code is 32"));
  Thread().SetTransferCancel({});
}

TEST_F(TcpLineTest, TheBytesThatArriveRightAfterTheConnectAreKept) {
  listener_ = std::make_unique<tcptest::Listener>();
  MakeLine();
  std::thread exchange([this] {
    peer_ = listener_->Accept();
    tcptest::SendAll(peer_.Get(), {0x02, 0x10, 0x01, 0x03});  // NEGO_START as the connection comes up
  });
  Thread().SetAddress("127.0.0.1", listener_->port);
  ASSERT_TRUE(PostSocketThreadRequest(Thread(), WM_SOCKET_CONNECT));
  exchange.join();
  std::uint8_t in[8] = {};
  EXPECT_EQ(TcpReadBytes(Thread(), in), 4);
}

TEST_F(TcpLineTest, EndingAThreadThatNeverStartedOrAlreadyEndedIsDoneAtOnce) {
  line_ = std::make_unique<TcpLine>(send_, receive_);
  EXPECT_TRUE(EndSocketThread(Thread()));
  EXPECT_FALSE(Thread().IsSocketConnected());
  EXPECT_FALSE(PostSocketThreadRequest(Thread(), WM_SOCKET_RECEIVE));
  line_.reset();
  MakeLine();
  EXPECT_TRUE(EndSocketThread(Thread()));
  const auto started = Clock::now();
  EXPECT_FALSE(PostSocketThreadRequest(Thread(), WM_SOCKET_SEND));
  EXPECT_LT(Clock::now() - started, 1s) << "an ended thread answers nothing: nobody waits for it";
}

// A listener whose backlog is full drops the SYN: the connect stays pending on the socket thread
// past its requester's wait, and ending the thread wakes it.
TEST_F(TcpLineTest, EndingTheThreadWakesAConnectInProgress) {
  platform::SetProtocolSpeedUp(20);  // the requester's 6 s: 300 ms
  const tcptest::Listener full(0);
  const platform::WakeFd never;
  std::vector<platform::net::StreamSocket> fillers;
  int error = 0;
  for (int i = 0; i < 4; ++i) {
    const auto peer = platform::net::Resolve("127.0.0.1", full.port, &error);
    ASSERT_TRUE(peer.has_value());
    auto filler = platform::net::StreamSocket::Connect(*peer, never, 300, &error);
    if (!filler) break;
    fillers.push_back(std::move(*filler));
  }
  ASSERT_EQ(error, ETIMEDOUT) << "the backlog never filled";
  MakeLine();
  Thread().SetAddress("127.0.0.1", full.port);
  EXPECT_FALSE(PostSocketThreadRequest(Thread(), WM_SOCKET_CONNECT)) << "the requester gives up";
  const auto started = Clock::now();
  EXPECT_TRUE(EndSocketThread(Thread()));
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_FALSE(Thread().IsSocketConnected());
}

TEST_F(TcpLineTest, SwliftWritesItsOwnTexts) {
  platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  platform::SetProtocolSpeedUp(10);
  Connect();
  ASSERT_TRUE(Append({0x02, 0x10, 0x03}));
  EXPECT_TRUE(TcpFlushSendBuffer(Thread()));
  EXPECT_EQ(tcptest::ReadExactly(peer_.Get(), 3).size(), 3U);
  EXPECT_EQ(LinesFrom("3/3"), (std::vector<std::string>{"3/3", "Write Raw Data[3/3]: 02 10 03"}));

  std::uint8_t in[4] = {};
  EXPECT_EQ(TcpReadBytes(Thread(), in), -1);
  // The requester's own wait may end a moment before the thread gives up: the line of the 20th
  // pass comes by then at the latest.
  EXPECT_TRUE(Eventually([&] { return CountOf(".-") >= 2; }));
  EXPECT_EQ(CountOf(".-"), 2) << "the 1st and the 20th pass";

  // A dump of what is held while fewer than 50 bytes are.
  // The socket thread stores the bytes before it writes their line: wait for the line.
  tcptest::SendAll(peer_.Get(), Bytes(40));
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 40; }));
  EXPECT_TRUE(Eventually([&] { return HasLine("Socket-Received[+40=40]:" + Hex(Bytes(40))); }));

  EXPECT_TRUE(TcpDisconnect(Thread()));
  EXPECT_TRUE(HasLine("OnSocketClose"));
}

// How often the socket thread ("tcp-socket") has gone to sleep so far; -1 when it is not found.
TEST_F(TcpLineTest, SwliftTracesASendThatLeftNewerBytesPending) {
  platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  Connect();
  const auto payload = Bytes(8 << 20, 5);
  ASSERT_TRUE(Append(payload));
  bool answered = false;
  std::thread requester([&] { answered = TcpFlushSendBuffer(Thread()); });
  std::this_thread::sleep_for(100ms);  // the send is under way: the peer reads nothing yet
  ASSERT_TRUE(Append({0x02, 0x10, 0x03}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tcptest::ReadExactly(peer_.Get(), payload.size()).size(), payload.size());
  requester.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(LinesFrom("8388608/8388608"),
            (std::vector<std::string>{"8388608/8388608", "Not all data in the buffer was sent..."}));
  EXPECT_EQ(send_buffer_.Pending().bytes, (std::vector<std::uint8_t>{0x02, 0x10, 0x03}));
}

long SocketThreadSleeps() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "tcp-socket") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return -1;
}

// The thread sleeps in one wait until a request, bytes or a wait's deadline come: an idle second,
// and a wait request of a second with nothing arriving, each cost a handful of wake-ups where a
// wait in passes of 50 ms would cost twenty.
TEST_F(TcpLineTest, TheThreadSleepsUntilSomethingHappens) {
  Connect();
  long before = SocketThreadSleeps();
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(SocketThreadSleeps() - before, 2) << "idle";

  std::uint8_t in[4] = {};
  before = SocketThreadSleeps();
  EXPECT_EQ(TcpReadBytes(Thread(), in), -1);
  EXPECT_LE(SocketThreadSleeps() - before, 4) << "a wait request of 1050 ms";
}

TEST_F(TcpLineTest, SendsSetTheSendDoneEvent) {
  Connect();
  g_evSendDone.Reset();
  ASSERT_TRUE(Append({0x01}));
  EXPECT_TRUE(TcpFlushSendBuffer(Thread()));
  EXPECT_TRUE(g_evSendDone.IsSet());
  g_evSendDone.Reset();
}

}  // namespace tcp_thread_test
