// The TCP frame receiver against a scripted socket thread: what arrived before each wait, and
// whether the wait was answered done. Protocol time is sped up.
#include "engine/session/tcp/tcp_frame_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "engine/core/frames.h"
#include "engine/core/session_buffers.h"
#include "fake_links.h"
#include "platform/program_variant.h"

namespace tcp_frame_link_test {

using Bytes = std::vector<std::uint8_t>;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

// One wait request: the bytes the socket thread appended before it, and its answer. A wait that
// finds bytes pending is answered done, as the socket thread answers it.
struct Wait {
  Bytes arrived;
  bool answered_done = true;
};

class ScriptedWaiter final : public TcpWaiter {
 public:
  explicit ScriptedWaiter(std::vector<Wait> waits) : waits_(waits.begin(), waits.end()) {}

  bool WaitData() override {
    ++waits_made;
    if (waits_.empty()) return g_RecvBuffer.Count() > 0;
    const Wait wait = waits_.front();
    waits_.pop_front();
    (void)g_RecvBuffer.Append(wait.arrived);
    return wait.answered_done;
  }
  void NotifyRoom() override { ++rooms_notified; }

  int waits_made = 0;
  int rooms_notified = 0;

 private:
  std::deque<Wait> waits_;
};

Bytes NegoStart() {
  const auto frame = BuildFrame(CLASS_CONTROL, NEGO_START);
  return Bytes(frame.Bytes().begin(), frame.Bytes().end());
}
Bytes Noise(std::size_t n) { return Bytes(n, 0x55); }
template <typename T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Head(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes Tail(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end()); }

class TcpFrameLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { g_RecvBuffer.Prepare(platform::Variant().recv_buffer_size); }
  void TearDown() override { g_RecvBuffer.Clear(); }

  int Receive(ScriptedWaiter& waiter) { return TcpReceiveFrame(waiter, window_); }
  [[nodiscard]] Bytes Received(int length) const {
    return Bytes(window_.begin(), window_.begin() + std::max(length, 0));
  }
  // The progress marks written since the last call, in order.
  [[nodiscard]] std::vector<std::string> Marks() {
    const std::vector<std::string> lines = capture_.Lines();
    std::vector<std::string> marks;
    for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(lines_seen_); line != lines.end(); ++line) {
      if (*line == ".#" || *line == ".* ") marks.push_back(*line);
    }
    lines_seen_ = lines.size();
    return marks;
  }

  fakes::ScopedLineCapture capture_;
  std::array<std::uint8_t, kFrameWindow> window_{};
  std::size_t lines_seen_ = 0;
};

TEST_F(TcpFrameLinkTest, ReceivesAsTheCyclesAndTheirLimitsSay) {
  const Bytes frame = NegoStart();
  struct Case {
    const char* name;
    std::vector<Wait> waits;
    bool gets_frame;
    std::vector<std::string> marks;
    int waits_made;
  };
  const std::vector<std::string> five_failed(5, ".#");
  const std::vector<std::string> twenty_partial(20, ".* ");
  const std::vector<Case> cases = {
      {"a frame in two pieces is cut in the second cycle", {{Head(frame, 3)}, {Tail(frame, 3)}}, true, {".* "}, 2},
      {"noise and a frame in one cycle", {{Join(Noise(10), frame)}}, true, {}, 1},
      {"failed waits before the frame", {{{}, false}, {{}, false}, {frame}}, true, {".#", ".#"}, 3},
      {"the sixth failed wait gives up", std::vector<Wait>(6, Wait{{}, false}), false, five_failed, 6},
      {"five failed waits, then the frame", Join(std::vector<Wait>(5, Wait{{}, false}), {Wait{frame}}), true, five_failed, 6},
      {"the 21st cut without a frame gives up", {{Head(frame, 3)}}, false, twenty_partial, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_RecvBuffer.Clear();
    ScriptedWaiter waiter(c.waits);

    const int length = Receive(waiter);

    if (c.gets_frame) {
      EXPECT_EQ(Received(length), frame);
      EXPECT_EQ(g_RecvBuffer.Count(), 0);
      EXPECT_GE(waiter.rooms_notified, 1) << "taking the frame makes room for the socket thread";
    } else {
      EXPECT_EQ(length, -1);
    }
    EXPECT_THAT(Marks(), ElementsAreArray(c.marks));
    EXPECT_EQ(waiter.waits_made, c.waits_made);
  }
}

// More than a frame window of noise with the frame's STX behind it: the receive gives up at once,
// and what cannot start a frame is dropped, so the next receive finds the frame without a wait
// for more bytes.
TEST_F(TcpFrameLinkTest, SeventyBytesOfNoiseGiveUpOnceThenTheFrameBehindThemIsFound) {
  const Bytes frame = NegoStart();
  ScriptedWaiter waiter({{Join(Noise(70), frame)}});

  EXPECT_EQ(Receive(waiter), -1);
  EXPECT_EQ(waiter.waits_made, 1);
  EXPECT_TRUE(Marks().empty());
  EXPECT_EQ(g_RecvBuffer.Count(), static_cast<int>(frame.size()));
  EXPECT_EQ(waiter.rooms_notified, 1);

  const int length = Receive(waiter);
  EXPECT_EQ(Received(length), frame);
  EXPECT_TRUE(Marks().empty());
}

TEST_F(TcpFrameLinkTest, TheFrameIsDumpedToTheTraceAndInSwliftAsAStatusLine) {
  const Bytes frame = NegoStart();
  const std::string dump = "OnePacket-Received[4]: 02 10 10 03";
  ASSERT_EQ(frame.size(), 4u);
  for (const platform::ProgramVariant* variant : {&platform::kDbferryVariant, &platform::kSwliftVariant}) {
    SCOPED_TRACE(variant->program);
    const platform::ScopedProgramVariant selected(*variant);
    ScriptedWaiter waiter({{frame}});

    ASSERT_EQ(Receive(waiter), 4);

    EXPECT_THAT(capture_.TraceTexts(), Contains(dump));
    const std::vector<std::string> lines = capture_.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), dump), variant->reads_reported_as_status ? 1 : 0);
  }
}

}  // namespace tcp_frame_link_test
