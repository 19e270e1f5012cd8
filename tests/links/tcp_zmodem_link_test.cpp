// The TCP back-end of a ZMODEM transfer against a real loopback peer: the wait for the socket
// thread's send before each data sub-packet, the byte time-out, reads and waits in queue mode and
// buffer mode, the purges, and the transfer's cancel on a full send buffer or a closed connection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "links/tcp/send_done.h"
#include "platform/program_variant.h"
#include "tcp_fixture.h"

namespace tcp_zmodem_link_test {

using namespace std::chrono_literals;
using tcptest::Bytes;
using tcptest::TcpLineTest;
using testing_support::Eventually;

using Clock = std::chrono::steady_clock;

TEST_F(TcpLineTest, BeforeSubPacketWaitsForTheLastSendAndResetsTheEvent) {
  platform::SetProtocolSpeedUp(100);  // the 10 s wait: 100 ms
  Connect();
  ZmodemLink& link = line_->DataLink();
  g_evSendDone.Reset();
  auto started = Clock::now();
  link.BeforeSubPacket();
  EXPECT_GE(Clock::now() - started, 90ms) << "no send: the whole wait";

  EXPECT_TRUE(link.Write(Bytes(100)));
  EXPECT_TRUE(g_evSendDone.IsSet());
  started = Clock::now();
  link.BeforeSubPacket();
  EXPECT_LT(Clock::now() - started, 90ms);
  EXPECT_FALSE(g_evSendDone.IsSet());
  EXPECT_EQ(tcptest::ReadExactly(peer_.Get(), 100), Bytes(100));
}

TEST_F(TcpLineTest, AByteReadTimesOutAfterTheProgramsWaitRequests) {
  struct Case {
    const platform::ProgramVariant* variant;
    int polls;  // of 5 ms: (N + 1) wait requests of 1050 ms and N polls
  };
  const Case cases[] = {{&platform::kDbferryVariant, 1054}, {&platform::kSwliftVariant, 21310}};
  MakeLine();
  for (const Case& c : cases) {
    platform::ScopedProgramVariant variant(*c.variant);
    EXPECT_EQ(line_->DataLink().ReadPolls(), c.polls) << c.variant->program;
  }
}

TEST_F(TcpLineTest, QueueModeReadsAndWaitsOnTheReceiveQueue) {
  platform::SetProtocolSpeedUp(10);
  Connect();
  ZmodemLink& link = line_->DataLink();
  line_->BeginDataPhase(true);
  EXPECT_FALSE(link.WaitReadable(50ms));
  std::thread late([this] {
    std::this_thread::sleep_for(100ms);
    tcptest::SendAll(peer_.Get(), Bytes(300));
  });
  EXPECT_TRUE(link.WaitReadable(5s));
  late.join();
  ASSERT_TRUE(Eventually([&] { return link.Available() == 300; }));
  EXPECT_EQ(recv_buffer_.Count(), 0) << "the data phase's bytes go to the queue";
  std::vector<std::uint8_t> in(400);
  EXPECT_EQ(link.Read(in), 300);
  EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + 300), Bytes(300));
  const auto started = Clock::now();
  EXPECT_EQ(link.Read(in), 0) << "nothing there: nothing, at once (the waiting is WaitReadable's)";
  EXPECT_LT(Clock::now() - started, 100ms);
  line_->EndDataPhase();

  tcptest::SendAll(peer_.Get(), {0x02, 0x03});
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 2; }));
  EXPECT_EQ(link.Available(), 2);
  EXPECT_FALSE(link.IsLinkDown());
}

TEST_F(TcpLineTest, PurgesEmptyWhatIsHeldAndLetTheHeldBackBytesIn) {
  Connect(32);
  ZmodemLink& link = line_->DataLink();
  const auto sent = Bytes(40);
  tcptest::SendAll(peer_.Get(), sent);
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 32; }));
  link.ClearRx();
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 8; })) << "the 8 the kernel held come in";
  EXPECT_EQ(recv_buffer_.Held(), std::vector<std::uint8_t>(sent.begin() + 32, sent.end()));

  line_->BeginDataPhase(true);  // the 8 held go to the queue first
  tcptest::SendAll(peer_.Get(), Bytes(10));
  ASSERT_TRUE(Eventually([&] { return link.Available() == 18; }));
  link.ClearRx();
  EXPECT_EQ(link.Available(), 0);
  line_->EndDataPhase();

  ASSERT_TRUE(Append(Bytes(5)));
  link.ClearTx();
  EXPECT_EQ(send_buffer_.Count(), 0);
}

TEST_F(TcpLineTest, AFullSendBufferAsksForTheTransfersCancel) {
  Connect();
  send_buffer_.Prepare(16);
  ZmodemLink& link = line_->DataLink();
  line_->BeginDataPhase(true);
  EXPECT_FALSE(link.CancelRequested());
  EXPECT_FALSE(link.Write(Bytes(20)));
  EXPECT_TRUE(link.CancelRequested());
  EXPECT_TRUE(HasLine("SendBuffer is full!"));
  line_->EndDataPhase();
  line_->BeginDataPhase(true);
  EXPECT_FALSE(link.CancelRequested()) << "a new data phase starts without it";
  line_->EndDataPhase();
}

TEST_F(TcpLineTest, AConnectionClosedDuringATransferAsksForItsCancel) {
  Connect();
  ZmodemLink& link = line_->DataLink();
  peer_.Reset();
  ASSERT_TRUE(Eventually([&] { return link.IsLinkDown(); }));
  EXPECT_FALSE(link.Write(Bytes(3)));
  EXPECT_FALSE(link.CancelRequested()) << "no transfer runs";

  line_->BeginDataPhase(true);
  EXPECT_FALSE(link.Write(Bytes(3)));
  EXPECT_TRUE(link.CancelRequested());
  EXPECT_EQ(CountOf("Socket has been closed"), 2);
  line_->EndDataPhase();
}

// The exchange may start its transfer right behind its answer: what the receive buffer already
// holds when the data phase begins is the transfer's first bytes, ahead of what comes later.
TEST_F(TcpLineTest, BytesHeldWhenTheDataPhaseBeginsAreReadFirst) {
  Connect();
  ZmodemLink& link = line_->DataLink();
  const std::vector<std::uint8_t> first = Bytes(21, 3);
  tcptest::SendAll(peer_.Get(), first);
  ASSERT_TRUE(Eventually([&] { return recv_buffer_.Count() == 21; }));
  line_->BeginDataPhase(true);
  EXPECT_EQ(recv_buffer_.Count(), 0);
  const std::vector<std::uint8_t> later = Bytes(300, 5);
  tcptest::SendAll(peer_.Get(), later);
  ASSERT_TRUE(Eventually([&] { return link.Available() == 321; }));
  std::vector<std::uint8_t> in(400);
  ASSERT_EQ(link.Read(in), 321);
  EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + 21), first);
  EXPECT_EQ(std::vector<std::uint8_t>(in.begin() + 21, in.begin() + 321), later);
  line_->EndDataPhase();
}

}  // namespace tcp_zmodem_link_test
