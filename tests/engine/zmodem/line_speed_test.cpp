// Our ZMODEM over a serial line at real speeds, through the line emulator, against lrzsz: our
// sender into rz with the sub-packets and pacing of a large system and of a small one (ZEL-20),
// and sz -e into our receiver, from 1200 to 115200 bit/s. Every transfer must arrive byte for
// byte, and a data phase must never time out: a line that is only slow is no fault. At 19200 and
// 57600 the data phase must also keep the line busy, at least 0.93 of its rate, as lrzsz does
// between its own two programs (sz into rz runs at the same speeds for comparison); with a large
// system's 1 KiB sub-packets our sender's block bytes per second must reach that too. (A small
// system's 128- and 256-byte sub-packets spend 4 to 7 % of the line on their own framing, and
// sz -e escapes every control byte, which costs a quarter of the line whoever receives.) The
// cases of LineSpeedAtRateTest run alone, and assert the rate only in builds that time faithfully;
// the sz-into-rz yardstick asserts no rate and runs beside other tests.
//
// Blocks are sized so that a case takes a few seconds to about ten at its speed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "line_transfer.h"
#include "sim/build_kind.h"

namespace line_speed_test {

namespace fs = std::filesystem;

constexpr double kLeastRate = 0.93;

struct SpeedCase {
  LineParty party;
  int bits_per_second;
  int system_type;
  std::size_t block_size;
  bool rate_asserted;
};

std::string SystemName(int system_type) { return system_type == 0 ? "Large" : "Zel20"; }

std::string CaseName(const ::testing::TestParamInfo<SpeedCase>& info) {
  const SpeedCase& c = info.param;
  std::string name = NameOf(c.party) + "_" + std::to_string(c.bits_per_second);
  if (c.party == LineParty::kOurSenderToRz) name += "_" + SystemName(c.system_type);
  return name;
}

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << NameOf(c.party) << " " << c.bits_per_second; }

void Expect(const SpeedCase& c) {
  const LineRun run = RunOverLine({c.party, c.bits_per_second, c.system_type, c.block_size},
                                  fs::path(::testing::TempDir()) / ("line_speed_" + std::to_string(::getpid())));
  std::printf("[line speed] %s at %d bit/s, %s system, %zu bytes: result %d, peer %d, %d retries (%d data time-outs), %.2f s; "
              "data phase %.2f s, line use %.3f, data rate %.3f (block over whole time %.3f)\n",
              NameOf(c.party).c_str(), c.bits_per_second, SystemName(c.system_type).c_str(), c.block_size,
              run.our_result, run.peer_status, run.retries, run.data_timeouts, run.seconds, run.data_seconds, run.line_use,
              run.data_rate, run.block_rate);
  EXPECT_TRUE(run.completed) << "result " << run.our_result << ", peer " << run.peer_status;
  EXPECT_EQ(run.data_timeouts, 0) << "a line that is only slow is no fault";
  EXPECT_FALSE(run.handshake_repeated) << "the opening handshake runs once, however often the receiver says ZRINIT";
  if (!c.rate_asserted || !testing_support::kTimingIsFaithful) return;
  EXPECT_GE(run.line_use, kLeastRate);
  if (c.party == LineParty::kOurSenderToRz && c.system_type == 0) {
    EXPECT_GE(run.data_rate, kLeastRate);
  }
}

class LineSpeedTest : public ::testing::TestWithParam<SpeedCase> {};
class LineSpeedAtRateTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(LineSpeedTest, TheBlockArrivesWhole) { Expect(GetParam()); }
TEST_P(LineSpeedAtRateTest, TheBlockArrivesWholeAtTheLineRate) { Expect(GetParam()); }

std::vector<SpeedCase> Cases(bool at_rate) {
  struct Speed {
    int bits;
    std::size_t block;
    bool rate;
  };
  // The rate is measured where a block takes eight seconds and more; elsewhere the block is small.
  static constexpr Speed kSpeeds[] = {
      {1200, 1024, false},       {9600, 6 * 1024, false},  {19200, 18 * 1024, true},
      {38400, 16 * 1024, false}, {57600, 48 * 1024, true}, {115200, 32 * 1024, false},
  };
  std::vector<SpeedCase> cases;
  for (const Speed& s : kSpeeds) {
    if (s.rate) {
      // lrzsz between its own two programs, where ours is timed: the yardstick printed beside ours.
      if (!at_rate) cases.push_back({LineParty::kSzToRz, s.bits, 0, s.block, false});
    }
    if (s.rate != at_rate) continue;
    for (const int system : {0, 2}) cases.push_back({LineParty::kOurSenderToRz, s.bits, system, s.block, s.rate});
    cases.push_back({LineParty::kSzToOurReceiver, s.bits, 0, s.block, s.rate});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineSpeedTest, ::testing::ValuesIn(Cases(false)), CaseName);
INSTANTIATE_TEST_SUITE_P(Speeds, LineSpeedAtRateTest, ::testing::ValuesIn(Cases(true)), CaseName);

}  // namespace line_speed_test
