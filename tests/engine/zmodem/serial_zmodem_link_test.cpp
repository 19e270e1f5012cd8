// The serial back-end of a transfer: writes that the line takes only in parts still go out whole,
// a line that takes nothing fails the write, and while the session's watch thread moves the
// port's input into the receive queue, reads and "bytes waiting" are the queue's. A port that hangs
// up is a lost link once what came before it has been read; a quiet one never is.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/session/session_state.h"
#include "engine/transfer/transfer_request.h"
#include "engine/zmodem/serial_zmodem_link.h"
#include "platform/unique_fd.h"
#include "sim/pty_pair.h"

namespace {

class SerialZmodemLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    ASSERT_GE(::fcntl(ends_[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(::fcntl(ends_[1], F_SETFL, O_NONBLOCK), 0);
    g_bUseRecvQueue = false;
    g_bModemConnected = true;
    g_RecvQueue.Reset();
  }
  void TearDown() override {
    ::close(ends_[0]);
    ::close(ends_[1]);
    g_bUseRecvQueue = false;
    g_bModemConnected = false;
    g_bPortHungUp = false;
    g_RecvQueue.Reset();
  }
  int ends_[2] = {-1, -1};
};

TEST_F(SerialZmodemLinkTest, WriteThatTheLineTakesInPartsGoesOutWhole) {
  std::vector<std::uint8_t> frame(64 * 1024);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> arrived;
  std::thread reader([&] {
    std::array<std::uint8_t, 700> chunk{};
    while (arrived.size() < frame.size()) {
      const ssize_t n = ::read(ends_[0], chunk.data(), chunk.size());
      if (n <= 0) break;
      arrived.insert(arrived.end(), chunk.begin(), chunk.begin() + n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  SerialZmodemLink link(ends_[1], LINK_SERIAL);
  EXPECT_TRUE(link.Write(frame));
  reader.join();
  EXPECT_EQ(arrived, frame);
}

TEST_F(SerialZmodemLinkTest, WriteThatTheLineNeverTakesFails) {
  SerialZmodemLink link(ends_[1], LINK_SERIAL);
  const std::vector<std::uint8_t> frame(8192, 0x55);  // twice what the line holds
  EXPECT_FALSE(link.Write(frame));
}

TEST_F(SerialZmodemLinkTest, WhileTheQueueIsFilledBytesWaitingAreTheQueues) {
  g_bUseRecvQueue = true;
  SerialZmodemLink link(ends_[1], LINK_SERIAL);
  EXPECT_EQ(link.Available(), 0);
  const std::array<std::uint8_t, 5> answer = {'*', '*', 0x18, 'B', '0'};
  ASSERT_EQ(g_RecvQueue.WriteToQ(answer.data(), static_cast<int>(answer.size())), 5);
  EXPECT_EQ(link.Available(), 5);
  EXPECT_TRUE(link.WaitReadable(std::chrono::milliseconds(1)));
  std::array<std::uint8_t, 16> buffer{};
  ASSERT_EQ(link.Read(buffer), 5);
  EXPECT_EQ(buffer[3], 'B');
  EXPECT_EQ(link.Available(), 0);
  ASSERT_EQ(g_RecvQueue.WriteToQ(answer.data(), 3), 3);
  link.ClearRx();
  EXPECT_EQ(link.Available(), 0) << "dropping received bytes empties the queue";
}

TEST_F(SerialZmodemLinkTest, ModemLinkWithTheCallDownNeitherWritesNorReads) {
  g_bModemConnected = false;
  SerialZmodemLink link(ends_[1], LINK_MODEM);
  EXPECT_TRUE(link.IsLinkDown());
  EXPECT_FALSE(link.Write(std::vector<std::uint8_t>{1, 2, 3}));
  g_bUseRecvQueue = true;
  const std::uint8_t byte = 'x';
  ASSERT_EQ(g_RecvQueue.WriteToQ(&byte, 1), 1);
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(link.Read(buffer), 0);
  g_bModemConnected = true;
  EXPECT_FALSE(link.IsLinkDown());
  EXPECT_EQ(link.Read(buffer), 1);
  SerialZmodemLink serial(ends_[1], LINK_SERIAL);
  g_bModemConnected = false;
  EXPECT_FALSE(serial.IsLinkDown()) << "a serial cable is never reported down";
}

TEST_F(SerialZmodemLinkTest, WhileTheQueueIsFilledAHangUpIsTheWatchThreads) {
  g_bUseRecvQueue = true;
  SerialZmodemLink link(ends_[1], LINK_SERIAL);
  EXPECT_FALSE(link.IsLinkDown());
  g_bPortHungUp = true;
  EXPECT_TRUE(link.IsLinkDown());
}

// Our end is the master of a pseudo-terminal; the far end closes its slave, as a USB adapter that
// is pulled out.
TEST(SerialZmodemLinkHangUpTest, PortIsDownOnceWhatCameBeforeTheHangUpIsRead) {
  g_bUseRecvQueue = false;
  sim::PtyPair pty = sim::PtyPair::Open();
  const platform::UniqueFd ours = pty.TakeMaster();
  platform::UniqueFd far(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(far.Valid());
  SerialZmodemLink link(ours.Get(), LINK_SERIAL);
  EXPECT_FALSE(link.WaitReadable(std::chrono::milliseconds(20)));
  EXPECT_FALSE(link.IsLinkDown()) << "a quiet line is no lost line";

  ASSERT_EQ(::write(far.Get(), "last", 4), 4);
  far.Reset();
  pty.DropLink();
  EXPECT_FALSE(link.IsLinkDown()) << "bytes that came before the hang-up are read first";
  ASSERT_TRUE(link.WaitReadable(std::chrono::seconds(1)));
  std::array<std::uint8_t, 16> buffer{};
  ASSERT_EQ(link.Read(buffer), 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "last");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.WaitReadable(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "a hung-up line is not waited on";
  EXPECT_TRUE(link.IsLinkDown());
  EXPECT_EQ(link.Read(buffer), 0);
}

}  // namespace
