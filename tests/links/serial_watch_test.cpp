// The serial line's watch thread on a pseudo-terminal: the bytes the exchange writes while it runs
// reach the line's receive queue whole and in order, a full queue leaves the surplus in the port,
// clearing the queue mode ends it promptly, a dropped modem call ends it by itself, a port that
// hangs up is reported, and a port it cannot watch ends it at once without the start signal.
#include "links/serial/serial_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "common/test_folder.h"
#include "links/serial/serial_line.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/tty.h"
#include "platform/unique_fd.h"
#include "sim/pty_pair.h"

namespace serial_watch_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(5);

using testing_support::Eventually;

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 8));
  return bytes;
}

// The trace file's texts without their time stamps.
std::vector<std::string> TraceTexts() {
  std::vector<std::string> texts;
  std::ifstream in(TraceFilePath());
  for (std::string line; std::getline(in, line);) {
    const std::size_t close = line.find(']');
    texts.push_back(close == std::string::npos ? line : line.substr(close + 1));
  }
  return texts;
}

class SerialWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("serial_watch");
    SetTraceLocation(dir_.string(), "watch");
    platform::SetProtocolSpeedUp(50);
    // The master writes without blocking, so a watch that stopped reading fails a test, not hangs it.
    const int flags = ::fcntl(pty_.MasterFd(), F_GETFL);
    ASSERT_EQ(::fcntl(pty_.MasterFd(), F_SETFL, flags | O_NONBLOCK), 0);
  }
  void TearDown() override {
    line_.reset();
    platform::SetProtocolSpeedUp(1);
    testfiles::RemoveTestFolder(dir_);
  }

  // Our serial line on the slave side: the cable, or a modem call with the test's call state.
  SerialWatch& OpenLine(bool on_call = false) {
    line_ = std::make_unique<SerialLine>(on_call ? &call_connected_ : nullptr);
    EXPECT_TRUE(line_->OpenOn(platform::UniqueFd(::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))));
    return line_->Watch();
  }
  std::vector<std::uint8_t> DrainQueue() {
    CByteQueue& queue = line_->Watch().Queue();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(queue.GetCount()));
    const int taken = queue.ReadFromQ(bytes.data(), static_cast<int>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max(taken, 0)));
    return bytes;
  }

  // Writes all bytes at the exchange's end, waiting while the line is full.
  bool ExchangeWrites(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    const auto end = Clock::now() + kPatience;
    while (done < bytes.size()) {
      const ssize_t n = ::write(pty_.MasterFd(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (Clock::now() > end) return false;
      pollfd writable{pty_.MasterFd(), POLLOUT, 0};
      (void)::poll(&writable, 1, 10);
    }
    return true;
  }

  std::filesystem::path dir_;
  sim::PtyPair pty_ = sim::PtyPair::Open();
  std::atomic<bool> call_connected_{true};
  std::unique_ptr<SerialLine> line_;
};

TEST_F(SerialWatchTest, BytesArrivingWhileTheWatchRunsReachTheQueueInOrder) {
  SerialWatch& watch = OpenLine();
  const std::uint8_t stale[] = {'s', 't', 'a', 'l', 'e'};
  watch.Queue().WriteToQ(stale, sizeof stale);  // left from an earlier data phase
  watch.Start();
  EXPECT_TRUE(watch.QueueMode());
  EXPECT_EQ(watch.Queue().GetCount(), 0) << "the watch empties the queue before it signals its start";
  EXPECT_EQ(watch.Queue().GetCapacity(), kRecvQueueSize);

  std::vector<std::uint8_t> sent;
  for (unsigned chunk = 0; chunk < 3; ++chunk) {
    const std::vector<std::uint8_t> bytes = Pattern(3000, chunk);
    ASSERT_TRUE(ExchangeWrites(bytes));
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(Eventually([&] { return watch.Queue().GetCount() == static_cast<int>(sent.size()); }))
      << watch.Queue().GetCount();

  watch.Stop();

  EXPECT_FALSE(watch.QueueMode());
  EXPECT_EQ(DrainQueue(), sent);
  const std::vector<std::string> trace = TraceTexts();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_THAT(trace[0], StartsWith("Created Serial Watch Thread ID : "));
  EXPECT_EQ(trace[1], "Closing Serial Watch Thread");
}

TEST_F(SerialWatchTest, BytesThatArrivedBeforeTheWatchGoAheadOfWhatItReads) {
  SerialWatch& watch = OpenLine();
  const std::uint8_t stale[] = {'s', 't', 'a', 'l', 'e'};
  watch.Queue().WriteToQ(stale, sizeof stale);
  const std::vector<std::uint8_t> earlier = {'*', '*', 0x18, 'B', '0', '1'};

  watch.Start(earlier);
  EXPECT_EQ(watch.Queue().GetCount(), static_cast<int>(earlier.size())) << "queued before the start signal";
  const std::vector<std::uint8_t> later = Pattern(500, 3);
  ASSERT_TRUE(ExchangeWrites(later));
  ASSERT_TRUE(Eventually([&] { return watch.Queue().GetCount() == static_cast<int>(earlier.size() + later.size()); }));
  watch.Stop();

  std::vector<std::uint8_t> expected = earlier;
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(DrainQueue(), expected);
}

// A USB adapter pulled out: the transfer learns it from the watch, behind every byte before it.
TEST_F(SerialWatchTest, PortThatHangsUpIsReportedBehindTheBytesBeforeIt) {
  SerialWatch& watch = OpenLine();
  watch.Start();
  EXPECT_FALSE(watch.PortHungUp()) << "each watch starts with a port that is up";
  const std::vector<std::uint8_t> sent = Pattern(2000, 9);
  ASSERT_TRUE(ExchangeWrites(sent));
  ASSERT_TRUE(Eventually([&] { return watch.Queue().GetCount() == static_cast<int>(sent.size()); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(watch.PortHungUp()) << "a quiet port is no hung-up port";

  pty_.DropLink();
  EXPECT_TRUE(Eventually([&] { return watch.PortHungUp(); }));
  watch.Stop();
  EXPECT_EQ(DrainQueue(), sent);
}

TEST_F(SerialWatchTest, StopEndsTheWatchPromptly) {
  platform::SetProtocolSpeedUp(1);  // the watch's own pauses at field speed
  SerialWatch& watch = OpenLine();
  watch.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const auto start = Clock::now();
  watch.Stop();
  const auto took = Clock::now() - start;

  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_FALSE(watch.QueueMode());
  EXPECT_THAT(TraceTexts(), Contains("Closing Serial Watch Thread"));
}

// A full queue never drops bytes: the surplus waits in the port until the transfer has read, so
// no stretch of the exchange's data can vanish unnoticed between two sub-packets.
TEST_F(SerialWatchTest, FullQueueLeavesTheSurplusInThePortUntilRead) {
  SerialWatch& watch = OpenLine();
  watch.Start();
  const std::vector<std::uint8_t> sent = Pattern(40000, 7);

  ASSERT_TRUE(ExchangeWrites(sent));
  ASSERT_TRUE(Eventually([&] { return watch.Queue().GetCount() == kRecvQueueSize; })) << watch.Queue().GetCount();
  EXPECT_GT(line_->DataLink().Available(), 0);
  platform::UniqueFd peek(::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  // The kernel hands the master's bytes on to the port in its own time: wait for them there.
  EXPECT_TRUE(Eventually([&] { return platform::tty::InputCount(peek.Get()) > 0; })) << "the surplus stays in the port";

  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> piece(4096);
  ASSERT_TRUE(Eventually([&] {
    const int n = watch.Queue().ReadFromQ(piece.data(), static_cast<int>(piece.size()));
    received.insert(received.end(), piece.begin(), piece.begin() + n);
    return received.size() >= sent.size();
  }));
  watch.Stop();
  EXPECT_EQ(received, sent) << "every byte, in order";
}

TEST_F(SerialWatchTest, PortThatCannotBeWatchedEndsTheThreadWithoutTheStartSignal) {
  SerialLine closed;  // never opened
  SerialWatch& watch = closed.Watch();
  const std::uint8_t stale[] = {'s', 't', 'a', 'l', 'e'};
  watch.Queue().WriteToQ(stale, sizeof stale);
  platform::Event started(platform::Event::Mode::kAutoReset);

  EXPECT_EQ(watch.SerialWatchThreadProc(started, {}), 1);

  EXPECT_FALSE(started.IsSet());
  EXPECT_EQ(watch.Queue().GetCount(), 5) << "the queue is left as it was";
}

TEST_F(SerialWatchTest, StartReturnsWhenTheWatchCouldNotStart) {
  SerialLine closed;
  SerialWatch& watch = closed.Watch();
  auto started = std::async(std::launch::async, [&watch] { watch.Start(); });
  ASSERT_EQ(started.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(watch.ThreadEnded());
  watch.Stop();
  EXPECT_FALSE(watch.QueueMode());
}

TEST_F(SerialWatchTest, DroppedModemCallEndsTheWatch) {
  {
    SCOPED_TRACE("call already gone");
    call_connected_ = false;
    SerialWatch& watch = OpenLine(true);
    watch.Start();
    EXPECT_TRUE(Eventually([&] { return watch.ThreadEnded(); }));
    watch.Stop();
  }
  {
    SCOPED_TRACE("call drops while watching");
    call_connected_ = true;
    SerialWatch& watch = OpenLine(true);
    watch.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(watch.ThreadEnded()) << "still watching";

    call_connected_ = false;

    EXPECT_TRUE(Eventually([&] { return watch.ThreadEnded(); }));
    EXPECT_TRUE(watch.QueueMode()) << "the mode is the session's to clear";
    watch.Stop();
  }
}

}  // namespace serial_watch_test
