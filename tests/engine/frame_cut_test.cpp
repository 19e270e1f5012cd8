// The frame cut over received bytes, in its serial form (STX looked for in all pending bytes) and
// its TCP form (STX looked for in the first 64 only). Each case runs a series of cuts over one
// pending buffer and checks what each returns and what stays pending.
#include "engine/core/frame_cut.h"

#include <gtest/gtest.h>

#include "byte_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/core/frames.h"
#include "platform/program_variant.h"

// Names the link form in test names and failure messages.
void PrintTo(FrameScan scan, std::ostream* os) { *os << (scan == FrameScan::kSerial ? "serial" : "tcp"); }

namespace frame_cut_test {

using Bytes = std::vector<std::uint8_t>;

const char* Name(FrameScan scan) { return scan == FrameScan::kSerial ? "serial" : "tcp"; }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

Bytes Filler(std::size_t count, std::uint8_t byte = 0x41) { return Bytes(count, byte); }

const Bytes kNegoStart = {0x02, 0x10, 0x10, 0x03};
const Bytes kPasswordAck = {0x02, 0x10, 0x19, 0x03};
const Bytes kVersionInf = {0x02, 0x10, 0x15, 0x03, 0x41, 0x03, 0x42, 0x03};

// A VERSION_INF of total bytes in all (total - 5 payload bytes, none of them STX or ETX).
Bytes VersionInfOfSize(std::size_t total) {
  return Join({{0x02, 0x10, 0x15, static_cast<std::uint8_t>(total - 5)}, Filler(total - 5, 0x76), {0x03}});
}

// Runs one cut and checks its result, the frame it returned and the bytes left pending.
void ExpectCut(Bytes& pending, FrameScan scan, int expected_result, const Bytes& expected_frame,
               const Bytes& expected_pending) {
  std::array<std::uint8_t, kFrameWindow> out{};
  const int result = CutFrame(pending, scan, out);
  EXPECT_EQ(result, expected_result);
  if (result > 0 && result == expected_result) {
    EXPECT_EQ(Hex(std::span(out).first(static_cast<std::size_t>(result))), Hex(expected_frame));
  }
  EXPECT_EQ(Hex(pending), Hex(expected_pending));
}

class FrameCutTest : public ::testing::TestWithParam<FrameScan> {
 protected:
  // The dbferry rules; the cases below do not depend on which program runs.
  platform::ScopedProgramVariant variant_{platform::kDbferryVariant};
};

INSTANTIATE_TEST_SUITE_P(BothLinks, FrameCutTest, ::testing::Values(FrameScan::kSerial, FrameScan::kTcp),
                         [](const ::testing::TestParamInfo<FrameScan>& param_info) {
                           return param_info.param == FrameScan::kSerial ? "Serial" : "Tcp";
                         });

TEST_P(FrameCutTest, CutsFramesOutOfPendingBytes) {
  struct Step {
    int result;
    Bytes frame;
    Bytes pending_after;
  };
  struct Case {
    const char* name;
    Bytes pending;
    std::vector<Step> steps;
  };
  const Bytes stale_with_frame_behind =
      Join({{0x02, 0x10, 0x15, 0x30}, Filler(20), {0x03}, Filler(20), {0x03}, Filler(16), kNegoStart, Filler(4)});
  const Bytes no_stx_64 = Join({Filler(30), {0x03}, Filler(33)});
  const std::vector<Case> cases = {
      {"leading garbage is dropped", Join({{0x41, 0x42}, kNegoStart}), {{4, kNegoStart, {}}}},
      {"VERSION_INF with ETX bytes inside", kVersionInf, {{8, kVersionInf, {}}}},
      {"ETX as the payload of SERVICE_ACK",
       {0x02, 0x10, 0x12, 0x01, 0x03, 0x03},
       {{6, {0x02, 0x10, 0x12, 0x01, 0x03, 0x03}, {}}}},
      // Both frames arrived in one read: the second is returned without waiting for another byte.
      {"two frames pending",
       Join({kNegoStart, kPasswordAck}),
       {{4, kNegoStart, kPasswordAck}, {4, kPasswordAck, {}}, {kFrameCutNone, {}, {}}}},
      {"two frames with garbage between",
       Join({kVersionInf, {0x0D, 0x0A}, kPasswordAck}),
       {{8, kVersionInf, Join({{0x0D, 0x0A}, kPasswordAck})}, {4, kPasswordAck, {}}}},
      {"a frame and the start of the next",
       Join({kNegoStart, {0x02, 0x10, 0x15, 0x03, 0x41}}),
       {{4, kNegoStart, {0x02, 0x10, 0x15, 0x03, 0x41}}, {kFrameCutNone, {}, {0x02, 0x10, 0x15, 0x03, 0x41}}}},
      {"incomplete frame waits", {0x02, 0x10, 0x15, 0x05, 0x41, 0x42}, {{kFrameCutNone, {}, {0x02, 0x10, 0x15, 0x05, 0x41, 0x42}}}},
      {"garbage before an incomplete frame is dropped",
       {0x0D, 0x0A, 0x02, 0x10, 0x15},
       {{kFrameCutNone, {}, {0x02, 0x10, 0x15}}}},
      {"nothing pending", {}, {{kFrameCutNone, {}, {}}}},
      {"no STX in 64 bytes keeps them", no_stx_64, {{kFrameCutNone, {}, no_stx_64}}},
      {"no STX in a few bytes keeps them", {0x41, 0x03, 0x42}, {{kFrameCutNone, {}, {0x41, 0x03, 0x42}}}},
      {"a refused candidate is not returned",
       {0x02, 0xFF, 0x10, 0x02, 0x12, 0x01, 0x03},
       {{kFrameCutNone, {}, {0x02, 0xFF, 0x10, 0x02, 0x12, 0x01, 0x03}}}},
      // 70 bytes from a stale STX, no valid frame within the window: give up, and drop the stale
      // bytes up to the next STX so that the frame standing there is found by the next cut.
      {"stale STX gives up and the frame behind it is found",
       stale_with_frame_behind,
       {{kFrameCutGiveUp, {}, Join({kNegoStart, Filler(4)})}, {4, kNegoStart, Filler(4)}}},
      {"stale STX with nothing behind it",
       Join({{0x02}, Filler(30), {0x03}, Filler(38)}),
       {{kFrameCutGiveUp, {}, {}}, {kFrameCutNone, {}, {}}}},
      {"frame of 64 bytes is accepted", VersionInfOfSize(64), {{64, VersionInfOfSize(64), {}}}},
      {"frame of 64 bytes behind garbage",
       Join({Filler(10), VersionInfOfSize(64)}),
       {{64, VersionInfOfSize(64), {}}}},
      {"frame of 65 bytes is never accepted", VersionInfOfSize(65), {{kFrameCutGiveUp, {}, {}}}},
      {"frame of 100 bytes is never accepted, the next frame is",
       Join({VersionInfOfSize(100), kNegoStart}),
       {{kFrameCutGiveUp, {}, kNegoStart}, {4, kNegoStart, {}}}},
  };
  ASSERT_EQ(stale_with_frame_behind.size(), 70u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pending = c.pending;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("cut " + std::to_string(i + 1));
      ExpectCut(pending, GetParam(), c.steps[i].result, c.steps[i].frame, c.steps[i].pending_after);
    }
  }
}

// Bytes arrive one at a time; the cut runs after each. A frame is returned exactly when its last
// byte has arrived, never at an earlier ETX inside it.
TEST_P(FrameCutTest, FrameIsReturnedOnlyWhenComplete) {
  for (const Bytes& frame : {kVersionInf, kNegoStart, VersionInfOfSize(64)}) {
    SCOPED_TRACE(Hex(frame));
    Bytes pending;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      pending.push_back(frame[i]);
      std::array<std::uint8_t, kFrameWindow> out{};
      const int result = CutFrame(pending, GetParam(), out);
      if (i + 1 < frame.size()) {
        ASSERT_EQ(result, kFrameCutNone) << "after " << i + 1 << " bytes";
        ASSERT_EQ(pending.size(), i + 1);
      } else {
        ASSERT_EQ(result, static_cast<int>(frame.size()));
        EXPECT_EQ(Hex(std::span(out).first(frame.size())), Hex(frame));
        EXPECT_TRUE(pending.empty());
      }
    }
  }
}

TEST_P(FrameCutTest, LongFrameArrivingByteByByteIsGivenUpNotReturned) {
  const Bytes frame = VersionInfOfSize(65);
  Bytes pending;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    pending.push_back(frame[i]);
    std::array<std::uint8_t, kFrameWindow> out{};
    const int result = CutFrame(pending, GetParam(), out);
    ASSERT_EQ(result, i + 1 < frame.size() ? kFrameCutNone : kFrameCutGiveUp) << "after " << i + 1 << " bytes";
  }
}

// More than a window of bytes without any STX: none of them can start a frame, so the cut gives
// them up, and a frame that arrives after them is found.
TEST_P(FrameCutTest, GarbageBeyondTheWindowDoesNotHideLaterFrames) {
  Bytes pending = Join({Filler(30), {0x03}, Filler(39)});
  ExpectCut(pending, GetParam(), kFrameCutGiveUp, {}, {});
  pending.insert(pending.end(), kNegoStart.begin(), kNegoStart.end());
  ExpectCut(pending, GetParam(), 4, kNegoStart, {});
}

// The frame rules of the running program decide which candidates the cut takes.
TEST_P(FrameCutTest, UsesTheRunningProgramsFrameRules) {
  const Bytes upload_ack = {0x02, 0x12, 0x11, 0x01, 0x00, 0x03};
  {
    Bytes pending = upload_ack;
    ExpectCut(pending, GetParam(), 6, upload_ack, {});
  }
  {
    platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
    Bytes pending = upload_ack;
    ExpectCut(pending, GetParam(), kFrameCutNone, {}, upload_ack);
  }
}

// The TCP receiver looks for the STX only in the first 64 pending bytes; the serial receiver in
// all of them.
TEST(FrameCutFormsTest, TcpLooksForStxOnlyInTheWindow) {
  platform::ScopedProgramVariant variant(platform::kDbferryVariant);
  struct Case {
    const char* name;
    std::size_t garbage;
    int serial_first_cut;
    int tcp_first_cut;
  };
  const std::vector<Case> cases = {
      {"STX at position 63", 63, 4, 4},
      {"STX at position 64", 64, 4, kFrameCutGiveUp},
      {"STX at position 100", 100, 4, kFrameCutGiveUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Join({Filler(c.garbage), kNegoStart});
    {
      SCOPED_TRACE(Name(FrameScan::kSerial));
      Bytes pending = bytes;
      ExpectCut(pending, FrameScan::kSerial, c.serial_first_cut, kNegoStart, {});
    }
    {
      SCOPED_TRACE(Name(FrameScan::kTcp));
      Bytes pending = bytes;
      if (c.tcp_first_cut == kFrameCutGiveUp) {
        // The garbage is given up; the frame behind it is found by the next cut.
        ExpectCut(pending, FrameScan::kTcp, kFrameCutGiveUp, {}, kNegoStart);
      }
      ExpectCut(pending, FrameScan::kTcp, 4, kNegoStart, {});
    }
  }
}

}  // namespace frame_cut_test
