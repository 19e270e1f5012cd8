// The send side's pacing: the starting pause, ZCRCQ spacing and sub-packet length for each link,
// system and speed in each program's tables, and how the modem link and TCP of the two largest
// systems adapt them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/pacing.h"
#include "engine/zmodem/send_form.h"
#include "platform/program_variant.h"

namespace pacing_test {

// Link, "System Type" in the program's numbering, "BaudRate" setting, speed index.
struct Inputs {
  std::uint16_t link_code;
  int system_type;
  int baud_setting;
  int speed_index;
};

PacingControl PacingOf(const SendForm& form, const platform::ProgramVariant& program, const Inputs& in) {
  return PacingControl(form.pacing, {in.link_code, program.SystemKindOf(in.system_type), in.baud_setting, in.speed_index});
}
PacingControl DbferryPacing(const Inputs& in) { return PacingOf(kDbferrySendForm, platform::kDbferryVariant, in); }
// swlift's numbering: 0 ZEL-300, 1 ZEL-100, 2 ZEL-300E, 3 ZEL-20 ...
PacingControl SwliftPacing(const Inputs& in) { return PacingOf(kSwliftSendForm, platform::kSwliftVariant, in); }

struct StartCase {
  const char* name;
  Inputs in;
  int delay;
  int zcrcq_every;
  int sub_packet;
  bool traced;
};

TEST(ZmodemPacing, StartingValuesByLinkSystemAndSpeed) {
  const std::vector<StartCase> cases = {
      {"serial S0, speed index 6", {LINK_SERIAL, 0, 6, 6}, 0, 25, 1024, false},
      {"serial S0, speed index 4 (19200)", {LINK_SERIAL, 0, 0, 4}, 0, 25, 1024, false},
      {"serial S0, speed index 3 (9600)", {LINK_SERIAL, 0, 6, 3}, 0, 25, 256, false},
      {"serial S1, BaudRate 0", {LINK_SERIAL, 1, 0, 6}, 0, 1600, 1024, true},
      {"serial S1, BaudRate 1", {LINK_SERIAL, 1, 1, 2}, 0, 800, 256, true},
      {"serial S1, BaudRate 2", {LINK_SERIAL, 1, 2, 6}, 0, 400, 1024, true},
      {"serial S1, BaudRate 3", {LINK_SERIAL, 1, 3, 6}, 0, 400, 1024, true},
      {"serial S1, BaudRate 4", {LINK_SERIAL, 1, 4, 6}, 0, 200, 1024, true},
      {"serial S1, BaudRate 5", {LINK_SERIAL, 1, 5, 6}, 40, 100, 1024, true},
      {"serial S1, BaudRate 9", {LINK_SERIAL, 1, 9, 6}, 0, 400, 1024, true},
      {"serial S2, BaudRate 6", {LINK_SERIAL, 2, 6, 6}, 40, 100, 256, true},
      {"serial S2, BaudRate 0", {LINK_SERIAL, 2, 0, 6}, 0, 1600, 32, true},
      {"serial S3, BaudRate 1", {LINK_SERIAL, 3, 1, 6}, 0, 800, 64, true},
      {"serial S4, BaudRate 2", {LINK_SERIAL, 4, 2, 6}, 0, 400, 128, true},
      {"serial S6, BaudRate 4", {LINK_SERIAL, 6, 4, 0}, 0, 200, 128, true},
      {"serial S5, BaudRate 5", {LINK_SERIAL, 5, 5, 0}, 40, 100, 256, true},
      {"serial S9, BaudRate 7", {LINK_SERIAL, 9, 7, 6}, 0, 400, 128, true},
      {"TCP S0", {LINK_TCP, 0, 6, 6}, 1, 100, 128, false},
      {"TCP S1", {LINK_TCP, 1, 6, 6}, 60, 100000, 128, false},
      {"TCP S2", {LINK_TCP, 2, 6, 6}, 60, 100000, 1024, false},
      {"modem S0", {LINK_MODEM, 0, 6, 6}, 10, 4, 512, false},
      {"modem S1", {LINK_MODEM, 1, 6, 6}, 10, 50, 512, false},
      {"modem S2", {LINK_MODEM, 2, 6, 0}, 10, 50, 512, false},
      {"USB S0, speed index 6", {LINK_USB, 0, 6, 6}, 0, 100, 1024, false},
      {"USB S1, speed index 2", {LINK_USB, 1, 6, 2}, 0, 100, 256, false},
      {"USB S2", {LINK_USB, 2, 6, 6}, 40, 100, 256, true},
      {"USB S7", {LINK_USB, 7, 0, 6}, 40, 100, 256, true},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PacingControl pacing = DbferryPacing(c.in);
    EXPECT_EQ(pacing.Current().nPacketDelay, c.delay);
    EXPECT_EQ(pacing.Current().nCountOfSendingZCRCQ, c.zcrcq_every);
    EXPECT_EQ(pacing.SubPacketLength(), c.sub_packet);
    EXPECT_EQ(pacing.StartTraced(), c.traced);
  }
}

enum class Step { kSlowDown, kSpeedUp };

struct AdaptCase {
  const char* name;
  Inputs in;
  std::vector<Step> steps;
  int delay;        // after the steps
  int zcrcq_every;
};

TEST(ZmodemPacing, ModemAndLargeSystemTcpAdaptWithinTheirBounds) {
  using enum Step;
  const std::vector<AdaptCase> cases = {
      {"modem S0: slow down", {LINK_MODEM, 0, 6, 6}, {kSlowDown}, 15, 2},
      {"modem S0: speed up stays at the ceiling 4", {LINK_MODEM, 0, 6, 6}, {kSpeedUp}, 5, 4},
      {"modem S0: slow, then speed up twice", {LINK_MODEM, 0, 6, 6}, {kSlowDown, kSpeedUp, kSpeedUp}, 5, 4},
      {"modem S0: the count never falls below 2", {LINK_MODEM, 0, 6, 6}, {kSlowDown, kSlowDown, kSlowDown}, 25, 2},
      {"modem S1: slowing brings the count to its ceiling 4", {LINK_MODEM, 1, 6, 6}, {kSlowDown}, 15, 4},
      {"modem S1: speeding up brings the count to its ceiling 4", {LINK_MODEM, 1, 6, 6}, {kSpeedUp}, 5, 4},
      {"modem S2: ceiling 50", {LINK_MODEM, 2, 6, 6}, {kSlowDown}, 15, 25},
      {"modem S2: speed up clamped to 50", {LINK_MODEM, 2, 6, 6}, {kSpeedUp}, 5, 50},
      {"modem: the pause never exceeds 100",
       {LINK_MODEM, 2, 6, 6},
       std::vector<Step>(25, kSlowDown),
       100,
       2},
      {"TCP S1: speed up gives 25 / 150", {LINK_TCP, 1, 6, 6}, {kSpeedUp}, 25, 150},
      {"TCP S1: slow down gives 25 / 150", {LINK_TCP, 1, 6, 6}, {kSlowDown}, 25, 150},
      {"TCP S0: slow down", {LINK_TCP, 0, 6, 6}, {kSlowDown}, 4, 95},
      {"TCP S0: speed up keeps the pause at 1", {LINK_TCP, 0, 6, 6}, {kSpeedUp}, 1, 110},
      {"TCP S0: the count never falls below 5", {LINK_TCP, 0, 6, 6}, std::vector<Step>(30, kSlowDown), 25, 5},
  };
  for (const AdaptCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacingControl pacing = DbferryPacing(c.in);
    EXPECT_TRUE(pacing.Adapts());
    for (const Step step : c.steps) EXPECT_TRUE(step == kSlowDown ? pacing.SlowDown() : pacing.SpeedUp());
    EXPECT_EQ(pacing.Current().nPacketDelay, c.delay);
    EXPECT_EQ(pacing.Current().nCountOfSendingZCRCQ, c.zcrcq_every);
  }
}

TEST(ZmodemPacing, EveryOtherLinkKeepsItsStartingValues) {
  const std::vector<Inputs> cases = {
      {LINK_SERIAL, 0, 6, 6}, {LINK_SERIAL, 2, 6, 6}, {LINK_TCP, 2, 6, 6},
      {LINK_TCP, 5, 6, 6},    {LINK_USB, 0, 6, 6},    {LINK_USB, 2, 6, 6},
  };
  for (const Inputs& in : cases) {
    SCOPED_TRACE(testing::Message() << "link 0x" << std::hex << in.link_code << " S" << std::dec << in.system_type);
    PacingControl pacing = DbferryPacing(in);
    const Pacing start = pacing.Current();
    EXPECT_FALSE(pacing.Adapts());
    EXPECT_FALSE(pacing.SlowDown());
    EXPECT_FALSE(pacing.SpeedUp());
    EXPECT_EQ(pacing.Current().nPacketDelay, start.nPacketDelay);
    EXPECT_EQ(pacing.Current().nCountOfSendingZCRCQ, start.nCountOfSendingZCRCQ);
  }
}

// swlift's tables name the ZEL-300 (0) and the ZEL-300E (2) where dbferry's name 0 and 1.
TEST(ZmodemPacing, SwliftStartingValuesByLinkSystemAndSpeed) {
  const std::vector<StartCase> cases = {
      {"serial S0, speed index 6", {LINK_SERIAL, 0, 6, 6}, 1, 25, 1024, false},
      {"serial S2, speed index 3 (9600)", {LINK_SERIAL, 2, 6, 3}, 1, 25, 256, false},
      {"serial S0, speed index 4 (19200)", {LINK_SERIAL, 0, 0, 4}, 1, 25, 1024, false},
      {"serial S1, BaudRate 3", {LINK_SERIAL, 1, 3, 6}, 0, 400, 128, true},
      {"serial, no such system, BaudRate 6", {LINK_SERIAL, 7, 6, 6}, 30, 200, 256, true},
      {"serial S1 (ZEL-100), BaudRate 0", {LINK_SERIAL, 1, 0, 6}, 0, 1600, 32, true},
      {"serial S1, BaudRate 1", {LINK_SERIAL, 1, 1, 6}, 0, 800, 64, true},
      {"serial S3, BaudRate 2", {LINK_SERIAL, 3, 2, 6}, 0, 400, 128, true},
      {"serial S4, BaudRate 4", {LINK_SERIAL, 4, 4, 6}, 0, 200, 128, true},
      {"serial S5, BaudRate 5", {LINK_SERIAL, 5, 5, 6}, 40, 100, 256, true},
      {"serial S3, BaudRate 6", {LINK_SERIAL, 3, 6, 6}, 30, 200, 256, true},
      {"serial S6, BaudRate 9", {LINK_SERIAL, 6, 9, 6}, 0, 400, 128, true},
      {"TCP S0", {LINK_TCP, 0, 6, 6}, 1, 100, 128, false},
      {"TCP S2 (ZEL-300E)", {LINK_TCP, 2, 6, 6}, 40, 10000, 128, true},
      {"TCP S1 (ZEL-100)", {LINK_TCP, 1, 6, 6}, 60, 100000, 1024, true},
      {"TCP S9", {LINK_TCP, 9, 6, 6}, 60, 100000, 1024, true},
      {"modem S0", {LINK_MODEM, 0, 6, 6}, 10, 4, 512, false},
      {"modem S2", {LINK_MODEM, 2, 6, 6}, 10, 4, 512, false},
      {"modem S1", {LINK_MODEM, 1, 6, 6}, 10, 70, 512, false},
      {"modem S4", {LINK_MODEM, 4, 6, 6}, 10, 70, 512, false},
      {"USB S0, speed index 6", {LINK_USB, 0, 6, 6}, 1, 100, 1024, false},
      {"USB S2, speed index 2", {LINK_USB, 2, 6, 2}, 1, 100, 256, false},
      {"USB S1", {LINK_USB, 1, 6, 6}, 40, 100, 256, true},
      {"USB S3", {LINK_USB, 3, 0, 6}, 40, 100, 256, true},
      {"USB S6 (TOVE BRIX IP)", {LINK_USB, 6, 6, 6}, 40, 100, 256, true},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PacingControl pacing = SwliftPacing(c.in);
    EXPECT_EQ(pacing.Current().nPacketDelay, c.delay);
    EXPECT_EQ(pacing.Current().nCountOfSendingZCRCQ, c.zcrcq_every);
    EXPECT_EQ(pacing.SubPacketLength(), c.sub_packet);
    EXPECT_EQ(pacing.StartTraced(), c.traced);
  }
}

TEST(ZmodemPacing, SwliftAdaptsTheModemAndTheTwoLargeSystemsOnTcp) {
  using enum Step;
  const std::vector<AdaptCase> cases = {
      {"modem S4: speed up stays at the ceiling 70", {LINK_MODEM, 4, 6, 6}, {kSpeedUp, kSpeedUp}, 5, 70},
      {"modem S4: slow down halves the count", {LINK_MODEM, 4, 6, 6}, {kSlowDown}, 15, 35},
      {"modem S1: ceiling 70", {LINK_MODEM, 1, 6, 6}, {kSlowDown, kSpeedUp, kSpeedUp}, 5, 37},
      {"modem S2: within 2 to 4", {LINK_MODEM, 2, 6, 6}, {kSlowDown}, 15, 2},
      {"modem S2: speeding up never passes 4", {LINK_MODEM, 2, 6, 6}, {kSlowDown, kSpeedUp, kSpeedUp, kSpeedUp}, 5, 4},
      {"TCP S2: speed up gives 25 / 150", {LINK_TCP, 2, 6, 6}, {kSpeedUp}, 25, 150},
      {"TCP S2: slow down gives 25 / 150", {LINK_TCP, 2, 6, 6}, {kSlowDown}, 25, 150},
      {"TCP S0: slow down", {LINK_TCP, 0, 6, 6}, {kSlowDown}, 4, 95},
  };
  for (const AdaptCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacingControl pacing = SwliftPacing(c.in);
    EXPECT_TRUE(pacing.Adapts());
    for (const Step step : c.steps) EXPECT_TRUE(step == kSlowDown ? pacing.SlowDown() : pacing.SpeedUp());
    EXPECT_EQ(pacing.Current().nPacketDelay, c.delay);
    EXPECT_EQ(pacing.Current().nCountOfSendingZCRCQ, c.zcrcq_every);
  }
}

TEST(ZmodemPacing, SwliftKeepsTheStartOfEveryOtherLinkAndSystem) {
  const std::vector<Inputs> cases = {
      {LINK_TCP, 1, 6, 6}, {LINK_TCP, 3, 6, 6}, {LINK_SERIAL, 0, 6, 6}, {LINK_SERIAL, 3, 6, 6}, {LINK_USB, 2, 6, 6},
  };
  for (const Inputs& in : cases) {
    SCOPED_TRACE(testing::Message() << "link 0x" << std::hex << in.link_code << " S" << std::dec << in.system_type);
    PacingControl pacing = SwliftPacing(in);
    EXPECT_FALSE(pacing.Adapts());
    EXPECT_FALSE(pacing.SlowDown());
    EXPECT_FALSE(pacing.SpeedUp());
  }
}

}  // namespace pacing_test
