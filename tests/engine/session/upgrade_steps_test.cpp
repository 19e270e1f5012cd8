// The upgrade tool's exchanges after the data phase over a fake session link, one table per step
// across the serial form (also the modem's and USB's) and the TCP form: what each answer gives,
// the status lines, the frames sent, the receives made (a second receive on the serial form only
// when the first brought a frame too short; frames of another kind dropped and traced, up to eight
// a wait), the attempts, and which steps test the link first.
#include "engine/session/upgrade/upgrade_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "fake_links.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "upgrade_test_frames.h"

namespace upgrade_steps_test {

using ::testing::ElementsAreArray;
using namespace upgrade_frames;

// The first four bytes of a CHECKSUM_ACK: a frame the line cut short.
const Bytes kCutChecksumAck{0x02, 0x11, 0x11, 0x03};
// Long enough, but another answer (a SERVICE_ACK).
const Bytes kOtherAnswer{0x02, 0x10, 0x12, 0x01, 0x11, 0x03};

// The frames as they go on the line, for the checksum 0x0201 (an image of FF FF 03).
const Bytes kImageChecksumInf{0x02, 0x11, 0x10, 0x03, 0x11, 0x02, 0x01, 0x03};
const Bytes kBootRomChecksumInf{0x02, 0x11, 0x10, 0x03, 0x10, 0x00, 0x00, 0x03};
const Bytes kRestartReq{0x02, 0x11, 0x13, 0x01, 0x10, 0x03};
const Bytes kFlashUpReq{0x02, 0x11, 0x18, 0x03};
constexpr std::uint16_t kChecksum = 0x0201;

enum class Step { kVerify, kRestart, kFlashUp };

struct StepCase {
  const char* name;
  Step step;
  const UpgradeStepsForm* form;
  Frames frames;
  std::vector<bool> sends;  // results of the sends; true when it runs out
  int lost_from;            // the link is gone from this link-lost test on (0: never)
  bool succeeds;
  Lines lines;
  int frames_sent;
  int receives;
};

const UpgradeStepsForm* const kSerial = &kSerialUpgradeSteps;
const UpgradeStepsForm* const kTcp = &kTcpUpgradeSteps;

// clang-format off
const StepCase kStepCases[] = {
    // Verification.
    {"serial verify ack", Step::kVerify, kSerial, {kChecksumAck}, {}, 0, true, {".Request to verify ROM", " : Verification success"}, 1, 1},
    {"tcp verify ack", Step::kVerify, kTcp, {kChecksumAck}, {}, 0, true, {".Requesting verification of ROM", " : Verify...success"}, 1, 1},
    {"serial verify nack", Step::kVerify, kSerial, {kChecksumNack}, {}, 0, false, {".Request to verify ROM", " : Verification fail"}, 1, 1},
    {"tcp verify nack", Step::kVerify, kTcp, {kChecksumNack}, {}, 0, false, {".Requesting verification of ROM", " : Fail to verify"}, 1, 1},
    {"serial verify silence", Step::kVerify, kSerial, {}, {}, 0, false, {".Request to verify ROM", ".Request to verify ROM", ".Request to verify ROM"}, 3, 6},
    {"tcp verify silence", Step::kVerify, kTcp, {}, {}, 0, false, {".Requesting verification of ROM", ".Requesting verification of ROM", ".Requesting verification of ROM"}, 3, 3},
    {"serial verify cut frame then ack", Step::kVerify, kSerial, {kCutChecksumAck, kChecksumAck}, {}, 0, true, {".Request to verify ROM", " : Verification success"}, 1, 2},
    // A frame of another kind, whole or cut short, is dropped and the same wait goes on: the
    // request goes out once.
    {"tcp verify drops a cut frame and takes the ack", Step::kVerify, kTcp, {kCutChecksumAck, kChecksumAck}, {}, 0, true, {".Requesting verification of ROM", " : Verify...success"}, 1, 2},
    {"serial verify drops another answer", Step::kVerify, kSerial, {kOtherAnswer, kChecksumAck}, {}, 0, true, {".Request to verify ROM", " : Verification success"}, 1, 2},
    {"tcp verify drops a left over restart ack", Step::kVerify, kTcp, {kRestartAck, kChecksumNack}, {}, 0, false, {".Requesting verification of ROM", " : Fail to verify"}, 1, 2},
    // An exchange that keeps sending other frames: eight are dropped, the ninth ends the wait.
    {"serial verify drops eight frames a wait", Step::kVerify, kSerial, {kOtherAnswer, kOtherAnswer, kOtherAnswer, kOtherAnswer, kOtherAnswer, kOtherAnswer, kOtherAnswer, kOtherAnswer, kOtherAnswer, kChecksumAck}, {}, 0, true, {".Request to verify ROM", ".Request to verify ROM", " : Verification success"}, 2, 10},
    {"tcp verify drops eight frames a wait", Step::kVerify, kTcp, {kCutChecksumAck, kCutChecksumAck, kCutChecksumAck, kCutChecksumAck, kCutChecksumAck, kCutChecksumAck, kCutChecksumAck, kCutChecksumAck, kCutChecksumAck, kChecksumAck}, {}, 0, true, {".Requesting verification of ROM", ".Requesting verification of ROM", " : Verify...success"}, 2, 10},
    {"serial verify send refused", Step::kVerify, kSerial, {kChecksumAck}, {false}, 0, false, {}, 0, 0},
    {"tcp verify send refused", Step::kVerify, kTcp, {kChecksumAck}, {false}, 0, false, {".Verification-Request Fail"}, 0, 0},
    {"serial verify lost before the send", Step::kVerify, kSerial, {kChecksumAck}, {}, 1, false, {}, 0, 0},
    {"tcp verify lost before the wait", Step::kVerify, kTcp, {kChecksumAck}, {}, 2, false, {".Requesting verification of ROM"}, 1, 0},
    // Restart: one attempt and no texts of failure on the serial form, three on TCP.
    {"serial restart ack", Step::kRestart, kSerial, {kRestartAck}, {}, 0, true, {"Restart...success"}, 1, 1},
    {"tcp restart ack", Step::kRestart, kTcp, {kRestartAck}, {}, 0, true, {".Requesting to upgrade again", " : Restart...success"}, 1, 1},
    {"serial restart silence", Step::kRestart, kSerial, {}, {}, 0, false, {}, 1, 2},
    {"tcp restart silence", Step::kRestart, kTcp, {}, {}, 0, false, {".Requesting to upgrade again", ".Requesting to upgrade again", ".Requesting to upgrade again", " : Fail to restart"}, 3, 3},
    {"serial restart cut frame then ack", Step::kRestart, kSerial, {Bytes{0x02, 0x11, 0x14, 0x03}, kRestartAck}, {}, 0, true, {"Restart...success"}, 1, 2},
    {"tcp restart drops a left over checksum ack", Step::kRestart, kTcp, {kChecksumAck, kRestartAck}, {}, 0, true, {".Requesting to upgrade again", " : Restart...success"}, 1, 2},
    {"tcp restart second attempt", Step::kRestart, kTcp, {std::nullopt, kRestartAck}, {}, 0, true, {".Requesting to upgrade again", ".Requesting to upgrade again", " : Restart...success"}, 2, 2},
    {"serial restart send refused", Step::kRestart, kSerial, {kRestartAck}, {false}, 0, false, {}, 0, 0},
    {"tcp restart send refused", Step::kRestart, kTcp, {kRestartAck}, {false}, 0, false, {".Restart-Request Fail"}, 0, 0},
    {"serial restart lost before the wait", Step::kRestart, kSerial, {kRestartAck}, {}, 2, false, {}, 1, 0},
    {"tcp restart lost before the send", Step::kRestart, kTcp, {kRestartAck}, {}, 1, false, {}, 0, 0},
    // Flash-up: three attempts on both, no link-lost test.
    {"serial flash ack", Step::kFlashUp, kSerial, {kFlashUpAck}, {}, 0, true, {".Request to flash up", " : System started to flash up"}, 1, 1},
    {"tcp flash ack", Step::kFlashUp, kTcp, {kFlashUpAck}, {}, 0, true, {".Requesting to flash up", " : Flash up...success"}, 1, 1},
    {"serial flash silence", Step::kFlashUp, kSerial, {}, {}, 0, false, {".Request to flash up", ".Request to flash up", ".Request to flash up"}, 3, 6},
    {"tcp flash silence", Step::kFlashUp, kTcp, {}, {}, 0, false, {".Requesting to flash up", ".Requesting to flash up", ".Requesting to flash up", " : Fail to flash up"}, 3, 3},
    {"serial flash drops a left over checksum ack", Step::kFlashUp, kSerial, {kChecksumAck, kFlashUpAck}, {}, 0, true, {".Request to flash up", " : System started to flash up"}, 1, 2},
    {"tcp flash drops a left over checksum ack", Step::kFlashUp, kTcp, {kChecksumAck, kFlashUpAck}, {}, 0, true, {".Requesting to flash up", " : Flash up...success"}, 1, 2},
    {"serial flash send refused", Step::kFlashUp, kSerial, {kFlashUpAck}, {false}, 0, false, {}, 0, 0},
    {"tcp flash send refused", Step::kFlashUp, kTcp, {kFlashUpAck}, {false}, 0, false, {".Flashup-Request Fail"}, 0, 0},
    {"serial flash on a lost link still asks", Step::kFlashUp, kSerial, {kFlashUpAck}, {}, 1, true, {".Request to flash up", " : System started to flash up"}, 1, 1},
};
// clang-format on

const Bytes& RequestOf(Step step) {
  switch (step) {
    case Step::kVerify: return kImageChecksumInf;
    case Step::kRestart: return kRestartReq;
    case Step::kFlashUp: return kFlashUpReq;
  }
  return kFlashUpReq;
}

class UpgradeStepsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallProfile(&profile_); }
  void TearDown() override { platform::InstallProfile(nullptr); }

  fakes::ScopedLineCapture capture_;
  platform::MemoryProfileStore profile_;
  fakes::FakeSessionLink link_;
};

class EachAnswer : public UpgradeStepsTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(EachAnswer, GivesItsOutcomeLinesFramesAndReceives) {
  const StepCase& c = GetParam();
  link_.ScriptFrames(c.frames);
  link_.ScriptSends(c.sends);
  link_.LostFrom(c.lost_from);

  bool succeeded = false;
  switch (c.step) {
    case Step::kVerify: succeeded = Verify(link_, *c.form, kChecksum); break;
    case Step::kRestart: succeeded = Restart(link_, *c.form); break;
    case Step::kFlashUp: {
      const FlashUpResult flash = FlashUp(link_, *c.form);
      succeeded = flash.acknowledged;
      // Whether a request went out, acknowledged or not: the session warns of a board that may flash.
      EXPECT_EQ(flash.request_sent, c.frames_sent > 0);
      break;
    }
  }

  EXPECT_EQ(succeeded, c.succeeds);
  EXPECT_THAT(capture_.Lines(), ElementsAreArray(c.lines));
  EXPECT_THAT(link_.sent_frames, ElementsAreArray(std::vector<Bytes>(static_cast<std::size_t>(c.frames_sent), RequestOf(c.step))));
  EXPECT_EQ(link_.Count("receive"), c.receives);
  if (c.step == Step::kFlashUp) {
    EXPECT_EQ(link_.LostTests(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, EachAnswer, ::testing::ValuesIn(kStepCases), testcases::NameOf<StepCase>);

struct BootRomCase {
  const char* name;
  Frames frames;
  bool confirmed;
  Lines lines;
  int frames_sent;
};

class BootRomAnswer : public UpgradeStepsTest, public ::testing::WithParamInterface<BootRomCase> {};

// The boot-ROM check makes one receive per wait on every link: a cut frame is no answer.
TEST_P(BootRomAnswer, ConfirmsOnAckOnlyWithOneReceivePerWait) {
  const BootRomCase& c = GetParam();
  link_.ScriptFrames(c.frames);

  EXPECT_EQ(CheckBootRom(link_), c.confirmed);

  EXPECT_THAT(capture_.Lines(), ElementsAreArray(c.lines));
  EXPECT_THAT(link_.sent_frames, ElementsAreArray(std::vector<Bytes>(static_cast<std::size_t>(c.frames_sent), kBootRomChecksumInf)));
  EXPECT_EQ(link_.Count("receive"), c.frames_sent);
}

constexpr char kBootSent[] = ".Checking Boot ROM Checksum";

INSTANTIATE_TEST_SUITE_P(
    Answers, BootRomAnswer,
    ::testing::Values(BootRomCase{"ack", {kChecksumAck}, true, {kBootSent, " : Boot ROM confirmed"}, 1},
                      BootRomCase{"nack", {kChecksumNack}, false, {kBootSent, " : Boot ROM-confirming fail"}, 1},
                      BootRomCase{"silence", {}, false, {kBootSent, kBootSent, kBootSent}, 3},
                      BootRomCase{"cut frame then ack", {kCutChecksumAck, kChecksumAck}, true, {kBootSent, kBootSent, " : Boot ROM confirmed"}, 2}),
    testcases::NameOf<BootRomCase>);

struct PauseCase {
  const char* name;
  const UpgradeStepsForm* form;
  int system_type;  // swlift's numbering
  int pause_ms;
};

class PauseBeforeVerification : public UpgradeStepsTest, public ::testing::WithParamInterface<PauseCase> {};

// The exchange sums the received image before it answers; ZEL-20 takes longer over the serial cable
// and USB. The pause is protocol time: the test's clock runs faster, so only its least length is
// checked against the real clock.
TEST_P(PauseBeforeVerification, LastsTheFormsTimeForTheSystem) {
  const PauseCase& c = GetParam();
  const platform::ScopedProgramVariant variant(platform::kSwliftVariant);
  profile_.Write(settings::kSystemType, c.system_type);
  link_.ScriptFrames({kChecksumAck});

  EXPECT_EQ(VerifyPause(*c.form, ChosenSystemKind()), platform::Millis{c.pause_ms});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Verify(link_, *c.form, kChecksum));
  EXPECT_GE(std::chrono::steady_clock::now() - start, platform::ToRealTime(platform::Millis{c.pause_ms}));
}

INSTANTIATE_TEST_SUITE_P(Systems, PauseBeforeVerification,
                         ::testing::Values(PauseCase{"serial ZEL-20", kSerial, 3, 4000},
                                           PauseCase{"serial ZEL-300", kSerial, 0, 2000},
                                           PauseCase{"serial TOVE BRIX", kSerial, 4, 2000},
                                           PauseCase{"tcp ZEL-20", kTcp, 3, 2000}),
                         testcases::NameOf<PauseCase>);

}  // namespace upgrade_steps_test
