// The serial watch thread on a pseudo-terminal: the bytes the exchange writes while it runs reach
// the receive queue whole and in order, a full queue drops the surplus, clearing the
// receive-queue mode ends it promptly, a dropped modem call ends it by itself, a port that hangs
// up is reported, and a port it cannot watch ends it at once without the start signal. And the non-waiting read it is built on.
#include "links/serial/serial_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/session_state.h"
#include "fake_links.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/tty.h"
#include "platform/unique_fd.h"
#include "sim/pty_pair.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(5);

// Polls the condition until it holds or the patience runs out.
bool Eventually(const std::function<bool()>& condition) {
  const auto end = Clock::now() + kPatience;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 8));
  return bytes;
}

// Ends a watch thread run directly when the scope ends, however the test left it.
struct StopWatchingOnExit {
  ~StopWatchingOnExit() { g_bUseRecvQueue = false; }
};

std::vector<std::uint8_t> DrainQueue() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(g_RecvQueue.GetCount()));
  const int taken = g_RecvQueue.ReadFromQ(bytes.data(), static_cast<int>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max(taken, 0)));
  return bytes;
}

class SerialWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kConnectionType, 2);
    g_bUseRecvQueue = false;
    g_bModemConnected = false;
    g_RecvQueue.SetSize(kRecvQueueSize);
    // The master writes without blocking, so a watch that stopped reading fails a test, not hangs it.
    const int flags = ::fcntl(pty_.MasterFd(), F_GETFL);
    ASSERT_EQ(::fcntl(pty_.MasterFd(), F_SETFL, flags | O_NONBLOCK), 0);
    port_.Reset(::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(port_.Valid()) << pty_.SlavePath();
  }
  void TearDown() override {
    g_bUseRecvQueue = false;
    g_bModemConnected = false;
    g_RecvQueue.Reset();
    platform::InstallProfile(nullptr);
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

  fakes::ScopedLineCapture capture_;
  platform::MemoryProfileStore profile_;
  sim::PtyPair pty_ = sim::PtyPair::Open();
  platform::UniqueFd port_;
};

TEST_F(SerialWatchTest, CommReadAvailableTakesWhatIsQueuedUpToTheMostAsked) {
  std::uint8_t buffer[64] = {};
  EXPECT_EQ(CommReadAvailable(-1, buffer, sizeof buffer), 0);
  EXPECT_EQ(CommReadAvailable(port_.Get(), buffer, sizeof buffer), 0) << "nothing queued";

  ASSERT_TRUE(ExchangeWrites({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  ASSERT_TRUE(Eventually([&] { return platform::tty::InputCount(port_.Get()) == 11; }));

  ASSERT_EQ(CommReadAvailable(port_.Get(), buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
  ASSERT_EQ(CommReadAvailable(port_.Get(), buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, buffer + 6), " world");
  EXPECT_EQ(CommReadAvailable(port_.Get(), buffer, sizeof buffer), 0);
}

TEST_F(SerialWatchTest, BytesArrivingWhileTheWatchRunsReachTheQueueInOrder) {
  const std::uint8_t stale[] = {'s', 't', 'a', 'l', 'e'};
  g_RecvQueue.WriteToQ(stale, sizeof stale);

  SerialWatch watch;
  watch.Start(port_.Get());
  EXPECT_TRUE(g_bUseRecvQueue.load());
  EXPECT_EQ(g_RecvQueue.GetCount(), 0) << "the watch empties the queue before it signals its start";

  std::vector<std::uint8_t> sent;
  for (unsigned chunk = 0; chunk < 3; ++chunk) {
    const std::vector<std::uint8_t> bytes = Pattern(3000, chunk);
    ASSERT_TRUE(ExchangeWrites(bytes));
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(Eventually([&] { return g_RecvQueue.GetCount() == static_cast<int>(sent.size()); }))
      << g_RecvQueue.GetCount();

  watch.Stop();

  EXPECT_FALSE(g_bUseRecvQueue.load());
  EXPECT_EQ(DrainQueue(), sent);
  const std::vector<std::string> trace = capture_.TraceTexts();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_THAT(trace[0], StartsWith("Created Serial Watch Thread ID : "));
  EXPECT_EQ(trace[1], "Closing Serial Watch Thread");
}

TEST_F(SerialWatchTest, BytesThatArrivedBeforeTheWatchGoAheadOfWhatItReads) {
  const std::uint8_t stale[] = {'s', 't', 'a', 'l', 'e'};
  g_RecvQueue.WriteToQ(stale, sizeof stale);
  const std::vector<std::uint8_t> earlier = {'*', '*', 0x18, 'B', '0', '1'};

  SerialWatch watch;
  watch.Start(port_.Get(), earlier);
  EXPECT_EQ(g_RecvQueue.GetCount(), static_cast<int>(earlier.size())) << "queued before the start signal";
  const std::vector<std::uint8_t> later = Pattern(500, 3);
  ASSERT_TRUE(ExchangeWrites(later));
  ASSERT_TRUE(Eventually([&] { return g_RecvQueue.GetCount() == static_cast<int>(earlier.size() + later.size()); }));
  watch.Stop();

  std::vector<std::uint8_t> expected = earlier;
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(DrainQueue(), expected);
}

// A USB adapter pulled out: the transfer learns it from the watch, behind every byte before it.
TEST_F(SerialWatchTest, PortThatHangsUpIsReportedBehindTheBytesBeforeIt) {
  g_bPortHungUp = true;  // left from an earlier data phase
  SerialWatch watch;
  watch.Start(port_.Get());
  EXPECT_FALSE(g_bPortHungUp.load()) << "each watch starts with a port that is up";
  const std::vector<std::uint8_t> sent = Pattern(2000, 9);
  ASSERT_TRUE(ExchangeWrites(sent));
  ASSERT_TRUE(Eventually([&] { return g_RecvQueue.GetCount() == static_cast<int>(sent.size()); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(g_bPortHungUp.load()) << "a quiet port is no hung-up port";

  pty_.DropLink();
  EXPECT_TRUE(Eventually([] { return g_bPortHungUp.load(); }));
  watch.Stop();
  EXPECT_EQ(DrainQueue(), sent);
  g_bPortHungUp = false;
}

TEST_F(SerialWatchTest, StopEndsTheWatchPromptly) {
  platform::SetProtocolSpeedUp(1);  // the watch's own pauses at field speed
  SerialWatch watch;
  watch.Start(port_.Get());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const auto start = Clock::now();
  watch.Stop();
  const auto took = Clock::now() - start;

  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_FALSE(g_bUseRecvQueue.load());
  EXPECT_THAT(capture_.TraceTexts(), Contains("Closing Serial Watch Thread"));
}

// A full queue never drops bytes: the surplus waits in the port until the transfer has read, so
// no stretch of the exchange's data can vanish unnoticed between two sub-packets.
TEST_F(SerialWatchTest, FullQueueLeavesTheSurplusInThePortUntilRead) {
  SerialWatch watch;
  watch.Start(port_.Get());
  const std::vector<std::uint8_t> sent = Pattern(40000, 7);

  ASSERT_TRUE(ExchangeWrites(sent));
  ASSERT_TRUE(Eventually([&] { return g_RecvQueue.GetCount() == kRecvQueueSize; })) << g_RecvQueue.GetCount();
  EXPECT_GT(platform::tty::InputCount(port_.Get()), 0) << "the surplus stays in the port";

  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> piece(4096);
  ASSERT_TRUE(Eventually([&] {
    const int n = g_RecvQueue.ReadFromQ(piece.data(), static_cast<int>(piece.size()));
    received.insert(received.end(), piece.begin(), piece.begin() + n);
    return received.size() >= sent.size();
  }));
  watch.Stop();
  EXPECT_EQ(received, sent) << "every byte, in order";
}

TEST_F(SerialWatchTest, PortThatCannotBeWatchedEndsTheThreadWithoutTheStartSignal) {
  const std::uint8_t stale[] = {'s', 't', 'a', 'l', 'e'};
  g_RecvQueue.WriteToQ(stale, sizeof stale);
  g_bUseRecvQueue = true;
  for (const int handle : {-1, 1 << 20}) {
    SCOPED_TRACE(handle);
    platform::Event started(platform::Event::Mode::kAutoReset);

    EXPECT_EQ(SerialWatchThreadProc(handle, started), 1);

    EXPECT_FALSE(started.IsSet());
    EXPECT_EQ(g_RecvQueue.GetCount(), 5) << "the queue is left as it was";
  }
}

TEST_F(SerialWatchTest, StartReturnsWhenTheWatchCouldNotStart) {
  SerialWatch watch;
  auto started = std::async(std::launch::async, [&watch] { watch.Start(-1); });
  ASSERT_EQ(started.wait_for(kPatience), std::future_status::ready);
  watch.Stop();
  EXPECT_FALSE(g_bUseRecvQueue.load());
}

TEST_F(SerialWatchTest, DroppedModemCallEndsTheWatch) {
  profile_.Write(settings::kConnectionType, 3);
  {
    SCOPED_TRACE("call already gone");
    g_bModemConnected = false;
    g_bUseRecvQueue = true;
    platform::Event started(platform::Event::Mode::kAutoReset);
    auto result = std::async(std::launch::async, [&] { return SerialWatchThreadProc(port_.Get(), started); });
    const StopWatchingOnExit stop_on_exit;
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(started.IsSet());
  }
  {
    SCOPED_TRACE("call drops while watching");
    g_bModemConnected = true;
    g_bUseRecvQueue = true;
    platform::Event started(platform::Event::Mode::kAutoReset);
    auto result = std::async(std::launch::async, [&] { return SerialWatchThreadProc(port_.Get(), started); });
    const StopWatchingOnExit stop_on_exit;  // a failed check must not leave the future's end waiting
    ASSERT_TRUE(Eventually([&] { return started.IsSet(); }));
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "still watching";

    g_bModemConnected = false;

    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(g_bUseRecvQueue.load()) << "the mode is the session's to clear";
  }
}

}  // namespace
