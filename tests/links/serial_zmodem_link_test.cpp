// The serial back-end of a transfer: writes that the line takes only in parts still go out whole,
// a line that takes nothing fails the write, and while the session's watch thread moves the
// port's input into the receive queue, reads and "bytes waiting" are the queue's. A port that hangs
// up is a lost link once what came before it has been read; a quiet one never is. Over the line
// emulator, at real speeds: a slow line that holds a write back for seconds is no fault, a line
// that hangs up fails the write at once, and the link knows how long its output still needs.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <termios.h>

#include <array>
#include <cstdio>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/session/session_state.h"
#include "engine/zmodem/transfer_request.h"
#include "links/serial/serial_zmodem_link.h"
#include "platform/unique_fd.h"
#include "sim/line_emulator.h"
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

// Our end of the line emulator, opened as the transfer gets its port; the far end drained on a
// thread of its own as a receiver would.
class SerialLinkOverLineTest : public ::testing::Test {
 protected:
  void Open(int bits_per_second) {
    sim::LineSettings settings;
    settings.bits_per_second = bits_per_second;
    line_ = std::make_unique<sim::LineEmulator>(settings);
    ours_ = line_->OpenEnd(sim::LineEnd::kA);
    theirs_ = line_->OpenEnd(sim::LineEnd::kB);
    ASSERT_TRUE(ours_ && theirs_);
  }
  void DrainFarEnd(std::size_t expected) {
    reader_ = std::thread([this, expected] {
      std::array<std::uint8_t, 4096> chunk{};
      while (arrived_ < expected) {
        const ssize_t n = ::read(theirs_.Get(), chunk.data(), chunk.size());
        if (n <= 0) break;
        arrived_ += static_cast<std::size_t>(n);
      }
    });
  }
  void TearDown() override {
    if (line_) line_->HangUp();
    if (reader_.joinable()) reader_.join();
  }

  std::unique_ptr<sim::LineEmulator> line_;
  platform::UniqueFd ours_;
  platform::UniqueFd theirs_;
  std::thread reader_;
  std::size_t arrived_ = 0;  // the reader's; read after it has been joined
};

TEST_F(SerialLinkOverLineTest, ASlowLineThatHoldsTheWriteBackForSecondsTakesItWhole) {
  // 19200 bit/s: the terminal's 20 KiB fill at once, and room comes back only after several KiB
  // have gone out, two seconds later. A second without progress is normal here.
  Open(19200);
  const std::vector<std::uint8_t> frame(22 * 1024, 0x41);
  DrainFarEnd(frame.size());
  SerialZmodemLink link(ours_.Get(), LINK_SERIAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(link.Write(frame));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[serial link] 22 KiB written at 19200 bit/s in %.2f s\n", seconds);
  EXPECT_GT(seconds, 1.0) << "the line held the write back (else this shows nothing)";
}

TEST_F(SerialLinkOverLineTest, TheLinkKnowsHowLongItsOutputStillNeeds) {
  Open(9600);
  SerialZmodemLink link(ours_.Get(), LINK_SERIAL);
  EXPECT_EQ(link.OutputDrainTime().count(), 0);
  DrainFarEnd(960);
  ASSERT_TRUE(link.Write(std::vector<std::uint8_t>(960, 0x41)));  // one second of the line
  const auto left = link.OutputDrainTime();
  EXPECT_GT(left, std::chrono::milliseconds(500));
  EXPECT_LE(left, std::chrono::milliseconds(1000));
  reader_.join();
  link.ClearTx();
  EXPECT_EQ(link.OutputDrainTime().count(), 0) << "output thrown away leaves nothing to wait for";
}

TEST_F(SerialLinkOverLineTest, ALineThatHangsUpFailsTheWriteAtOnce) {
  Open(1200);
  SerialZmodemLink link(ours_.Get(), LINK_SERIAL);
  // The terminal's buffer fills at once; the rest would need minutes of this line.
  std::thread hang_up([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line_->HangUp();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Write(std::vector<std::uint8_t>(64 * 1024, 0x41)));
  const auto took = std::chrono::steady_clock::now() - start;
  hang_up.join();
  EXPECT_LT(took, std::chrono::seconds(5)) << "the hang-up ends the write, not the speed model";
}

// A line that takes nothing at all: a terminal nobody reads, at a stated 230400 bit/s. Its write
// fails once the line has taken nothing for longer than the queued output needs, plus a margin.
TEST(SerialLinkStuckLineTest, AWriteToALineThatTakesNothingFailsAfterItsQueuedOutputAndTheMargin) {
  sim::PtyPair pty = sim::PtyPair::Open();
  platform::UniqueFd ours(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings{};
  ASSERT_EQ(::tcgetattr(ours.Get(), &settings), 0);
  ASSERT_EQ(::cfsetospeed(&settings, B230400), 0);
  ASSERT_EQ(::tcsetattr(ours.Get(), TCSANOW, &settings), 0);
  SerialZmodemLink link(ours.Get(), LINK_SERIAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Write(std::vector<std::uint8_t>(64 * 1024, 0x41)));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // About 20 KiB held: 0.9 s of this line, a quarter more, and a second.
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 8.0);
}

}  // namespace
