// The process-wide send and receive buffers: the send buffer's capacity rule with its status and
// trace lines, the receive buffer's bound, and the frame cut over received bytes.
#include "engine/core/session_buffers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "engine/core/frames.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

namespace session_buffers_test {

using Bytes = std::vector<std::uint8_t>;

class CollectingListener : public StatusLineListener {
 public:
  void PostTraceLine(int /*slot*/, std::string_view text) override {
    std::lock_guard guard(lock_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  void Reset() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

Bytes Pattern(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes bytes = a;
  bytes.insert(bytes.end(), b.begin(), b.end());
  return bytes;
}

Bytes Of(const MaintenanceFrame& frame) { return Bytes(frame.Bytes().begin(), frame.Bytes().end()); }

// Status lines go to the listener; status and trace lines go to a trace file in a temporary
// folder, written with a fixed time of day so that its lines can be compared whole.
class SessionBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "session_buffers_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetTraceLocation(dir_.string(), "stamp");
    SetTraceClock([] { return platform::TimeOfDay{12, 34, 56, 7}; });
    SetStatusLineListener(&listener_);
  }

  void TearDown() override {
    SetStatusLineListener(nullptr);
    SetTraceClock(nullptr);
    SetTraceLocation("", "");
    g_SendBuffer.Clear();
    g_RecvBuffer.Clear();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The trace file of the running program ("" when nothing was written).
  static std::string TraceText() { return testfiles::ReadFileText(TraceFilePath()); }

  std::filesystem::path dir_;
  CollectingListener listener_;
};

// The buffer never fills up to its capacity: at most capacity - 1 bytes are pending.
TEST_F(SessionBuffersTest, AppendUpToOneByteBelowCapacity) {
  struct Case {
    const char* name;
    int capacity;
    std::size_t pending;
    std::size_t append;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"dbferry: one append of capacity - 1", 20480, 0, 20479, true},
      {"dbferry: one append of the capacity", 20480, 0, 20480, false},
      {"dbferry: count would reach the capacity", 20480, 20000, 480, false},
      {"dbferry: count one below the capacity", 20480, 20000, 479, true},
      {"swlift: one byte onto capacity - 1", 8192, 8191, 1, false},
      {"swlift: one byte onto capacity - 2", 8192, 8190, 1, true},
      {"more than the capacity", 16, 0, 100, false},
      {"a frame into an empty buffer", 16, 0, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_SendBuffer.Prepare(c.capacity);
    const Bytes before = Pattern(c.pending, 0x10);
    if (!before.empty()) {
      ASSERT_TRUE(AppendToSendBuffer(before));
    }
    listener_.Reset();

    const Bytes bytes = Pattern(c.append, 0x80);
    EXPECT_EQ(AppendToSendBuffer(bytes), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(g_SendBuffer.Count(), static_cast<int>(c.pending + c.append));
      EXPECT_EQ(g_SendBuffer.Pending().bytes, Join(before, bytes));
      EXPECT_TRUE(listener_.Lines().empty());
    } else {
      EXPECT_EQ(g_SendBuffer.Count(), static_cast<int>(c.pending));
      EXPECT_EQ(g_SendBuffer.Pending().bytes, before);
      EXPECT_EQ(listener_.Lines(), std::vector<std::string>{"SendBuffer is full!"});
    }
  }
}

TEST_F(SessionBuffersTest, FullBufferTakesBytesAgainAfterAFlush) {
  g_SendBuffer.Prepare(10);
  ASSERT_TRUE(AppendToSendBuffer(Pattern(9, 1)));
  EXPECT_FALSE(AppendToSendBuffer(Pattern(1, 0x20)));
  g_SendBuffer.DropSent(g_SendBuffer.Pending().generation, 4);
  EXPECT_EQ(g_SendBuffer.Count(), 5);
  EXPECT_TRUE(AppendToSendBuffer(Pattern(4, 0x20)));
  EXPECT_EQ(g_SendBuffer.Pending().bytes, Join(Pattern(5, 5), Pattern(4, 0x20)));
  EXPECT_EQ(listener_.Lines(), std::vector<std::string>{"SendBuffer is full!"});
}

// A flush that was still writing when the buffer was cleared (a purge, a new block) must not drop
// its count from the bytes appended after the clear.
TEST_F(SessionBuffersTest, SentBytesOfAClearedGenerationDropNothing) {
  struct Case {
    const char* name;
    void (*clear)();
  };
  const Case cases[] = {
      {"clear", [] { g_SendBuffer.Clear(); }},
      {"prepare", [] { g_SendBuffer.Prepare(100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_SendBuffer.Prepare(100);
    ASSERT_TRUE(AppendToSendBuffer(Pattern(6, 1)));
    const PendingBytes flushing = g_SendBuffer.Pending();
    c.clear();
    ASSERT_TRUE(AppendToSendBuffer(Pattern(3, 0x40)));
    g_SendBuffer.DropSent(flushing.generation, static_cast<int>(flushing.bytes.size()));
    EXPECT_EQ(g_SendBuffer.Pending().bytes, Pattern(3, 0x40));
    g_SendBuffer.DropSent(g_SendBuffer.Pending().generation, 99);
    EXPECT_EQ(g_SendBuffer.Count(), 0) << "the count never goes below 0";
  }
}

TEST_F(SessionBuffersTest, PrepareSetsCapacityAndEmptiesBothBuffers) {
  g_SendBuffer.Prepare(100);
  ASSERT_TRUE(AppendToSendBuffer(Pattern(50, 0)));
  g_SendBuffer.Prepare(20);
  EXPECT_EQ(g_SendBuffer.Count(), 0);
  EXPECT_EQ(g_SendBuffer.Capacity(), 20);

  g_RecvBuffer.Prepare(100);
  ASSERT_EQ(g_RecvBuffer.Append(Pattern(50, 0)), 50);
  g_RecvBuffer.Prepare(20);
  EXPECT_EQ(g_RecvBuffer.Count(), 0);
  EXPECT_EQ(g_RecvBuffer.Capacity(), 20);
}

// Before a session sets them, the capacities are the running program's.
TEST_F(SessionBuffersTest, DefaultCapacitiesAreTheProgramsOwn) {
  struct Case {
    const platform::ProgramVariant* variant;
    int send;
    int recv;
  };
  for (const Case& c : {Case{&platform::kDbferryVariant, 20480, 32768}, Case{&platform::kSwliftVariant, 8192, 1024}}) {
    SCOPED_TRACE(c.variant->program);
    platform::ScopedProgramVariant variant(*c.variant);
    SendBuffer send;
    RecvBuffer recv;
    EXPECT_EQ(send.Capacity(), c.send);
    EXPECT_EQ(recv.Capacity(), c.recv);
    EXPECT_TRUE(send.Append(Bytes(static_cast<std::size_t>(c.send - 1), 0x41)));
    EXPECT_FALSE(send.Append(Bytes(1, 0x41)));
    EXPECT_EQ(recv.Append(Bytes(static_cast<std::size_t>(c.recv) + 10, 0x41)), c.recv);
  }
}

// swlift traces the new count after each accepted append; the count line is no status line, and a
// refused append writes only its status line.
TEST_F(SessionBuffersTest, SwliftTracesTheCountOfEachAcceptedAppend) {
  platform::ScopedProgramVariant variant(platform::kSwliftVariant);
  g_SendBuffer.Prepare(20);
  ASSERT_TRUE(AppendToSendBuffer(Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0x1234))));
  ASSERT_TRUE(AppendToSendBuffer(Of(BuildRestartReq(SERVICE_SW_UPGRADE))));
  EXPECT_TRUE(listener_.Lines().empty());
  EXPECT_EQ(TraceText(),
            "[12:34:56.7  ]g_nCountSendBuffer is 8\n"
            "[12:34:56.7  ]g_nCountSendBuffer is 14\n");

  ASSERT_TRUE(AppendToSendBuffer(Of(BuildFlashUpReq(SERVICE_SW_UPGRADE))));
  EXPECT_TRUE(listener_.Lines().empty());
  // 18 + 2 would reach the capacity of 20.
  EXPECT_FALSE(AppendToSendBuffer(Pattern(2, 0)));
  EXPECT_EQ(listener_.Lines(), std::vector<std::string>{"SendBuffer is full!"});
  EXPECT_EQ(TraceText(),
            "[12:34:56.7  ]g_nCountSendBuffer is 8\n"
            "[12:34:56.7  ]g_nCountSendBuffer is 14\n"
            "[12:34:56.7  ]g_nCountSendBuffer is 18\n"
            "[12:34:56.7  ]SendBuffer is full!\n");
}

TEST_F(SessionBuffersTest, DbferryDoesNotTraceTheCount) {
  platform::ScopedProgramVariant variant(platform::kDbferryVariant);
  g_SendBuffer.Prepare(10);
  ASSERT_TRUE(AppendToSendBuffer(Of(BuildVersionReq())));
  ASSERT_TRUE(AppendToSendBuffer(Of(BuildVersionReq())));
  EXPECT_EQ(TraceText(), "");
  EXPECT_FALSE(AppendToSendBuffer(Of(BuildVersionReq())));
  EXPECT_EQ(TraceText(), "[12:34:56.007]SendBuffer is full!\n");
}

// On the TCP link the transfer thread appends while the session side does: every append lands
// whole, none is lost.
TEST_F(SessionBuffersTest, ConcurrentAppendsLandWhole) {
  constexpr int kAppendsPerThread = 500;
  constexpr std::size_t kFrameBytes = 8;
  g_SendBuffer.Prepare(2 * kAppendsPerThread * static_cast<int>(kFrameBytes) + 1);
  const Bytes first(kFrameBytes, 0xA1);
  const Bytes second(kFrameBytes, 0xB2);
  auto append_all = [](const Bytes& frame) {
    for (int i = 0; i < kAppendsPerThread; ++i) EXPECT_TRUE(AppendToSendBuffer(frame));
  };
  std::thread one(append_all, std::cref(first));
  std::thread two(append_all, std::cref(second));
  one.join();
  two.join();

  const Bytes pending = g_SendBuffer.Pending().bytes;
  ASSERT_EQ(pending.size(), 2 * kAppendsPerThread * kFrameBytes);
  int firsts = 0;
  for (std::size_t at = 0; at < pending.size(); at += kFrameBytes) {
    const Bytes frame(pending.begin() + static_cast<std::ptrdiff_t>(at),
                      pending.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
    ASSERT_TRUE(frame == first || frame == second) << "torn append at " << at;
    if (frame == first) ++firsts;
  }
  EXPECT_EQ(firsts, kAppendsPerThread);
  EXPECT_TRUE(listener_.Lines().empty());
}

// The receive buffer takes at most its free space; what does not fit is left to the caller.
TEST_F(SessionBuffersTest, ReceiveBufferNeverExceedsItsCapacity) {
  struct Case {
    const char* name;
    int capacity;
    std::vector<std::size_t> reads;
    std::vector<int> taken;
  };
  const std::vector<Case> cases = {
      {"fits", 10, {4, 5}, {4, 5}},
      {"fills exactly", 10, {4, 6}, {4, 6}},
      {"second read cut short", 10, {6, 6}, {6, 4}},
      {"full buffer takes nothing", 10, {10, 1, 5}, {10, 0, 0}},
      {"one read larger than the capacity", 10, {25}, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_RecvBuffer.Prepare(c.capacity);
    Bytes expected;
    std::uint8_t next = 0;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const Bytes read = Pattern(c.reads[i], next);
      next = static_cast<std::uint8_t>(next + c.reads[i]);
      EXPECT_EQ(g_RecvBuffer.Append(read), c.taken[i]) << "read " << i + 1;
      expected.insert(expected.end(), read.begin(), read.begin() + c.taken[i]);
      EXPECT_LE(g_RecvBuffer.Count(), c.capacity);
    }
    Bytes held(static_cast<std::size_t>(c.capacity) + 1, 0xEE);
    const int count = g_RecvBuffer.Take(held);
    held.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(held, expected);
  }
}

TEST_F(SessionBuffersTest, ReceiveBufferCutsOneFrameAtATime) {
  g_RecvBuffer.Prepare(64);
  const Bytes two_frames = {0x0D, 0x02, 0x10, 0x10, 0x03, 0x02, 0x10, 0x19, 0x03};
  ASSERT_EQ(g_RecvBuffer.Append(two_frames), 9);
  std::array<std::uint8_t, kFrameWindow> frame{};
  ASSERT_EQ(g_RecvBuffer.CutFrame(FrameScan::kSerial, frame), 4);
  EXPECT_TRUE(IsFrameOfType(std::span(frame).first(4), CLASS_CONTROL, NEGO_START));
  EXPECT_EQ(g_RecvBuffer.Count(), 4);
  ASSERT_EQ(g_RecvBuffer.CutFrame(FrameScan::kTcp, frame), 4);
  EXPECT_TRUE(IsFrameOfType(std::span(frame).first(4), CLASS_CONTROL, PASSWORD_ACK));
  EXPECT_EQ(g_RecvBuffer.Count(), 0);
  EXPECT_EQ(g_RecvBuffer.CutFrame(FrameScan::kSerial, frame), kFrameCutNone);
}

// A cut frees its bytes, so a full receive buffer takes new bytes again.
TEST_F(SessionBuffersTest, CutFrameFreesRoomInAFullReceiveBuffer) {
  g_RecvBuffer.Prepare(6);
  ASSERT_EQ(g_RecvBuffer.Append(Bytes{0x02, 0x10, 0x10, 0x03, 0x02, 0x10}), 6);
  EXPECT_EQ(g_RecvBuffer.Append(Bytes{0x19, 0x03}), 0);
  std::array<std::uint8_t, kFrameWindow> frame{};
  ASSERT_EQ(g_RecvBuffer.CutFrame(FrameScan::kSerial, frame), 4);
  EXPECT_EQ(g_RecvBuffer.Append(Bytes{0x19, 0x03}), 2);
  ASSERT_EQ(g_RecvBuffer.CutFrame(FrameScan::kSerial, frame), 4);
  EXPECT_TRUE(IsFrameOfType(std::span(frame).first(4), CLASS_CONTROL, PASSWORD_ACK));
}

}  // namespace session_buffers_test
