// The upgrade negotiation over a fake session link: the upgrade service's lines and frames, the
// version check in swlift's numbering, the HVLM question on TCP only, the start request and the
// boot-ROM check with their attempts, and no setting written.
#include "engine/session/upgrade/upgrade_negotiation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/upgrade_steps.h"
#include "fake_links.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "session_harness.h"
#include "upgrade_test_frames.h"

namespace upgrade_negotiation_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace upgrade_frames;

// What the PC sends, in order, for an administrator password "4711".
const Bytes kPasswordReq{0x02, 0x10, 0x18, 0x04, '4', '7', '1', '1', 0x03};
const Bytes kServiceReq{0x02, 0x10, 0x11, 0x01, 0x11, 0x03};
const Bytes kVersionReq{0x02, 0x10, 0x14, 0x03};
const Bytes kServiceStartReq{0x02, 0x10, 0x16, 0x01, 0x11, 0x03};
const Bytes kBootRomCheck{0x02, 0x11, 0x10, 0x03, 0x10, 0x00, 0x00, 0x03};

Bytes VersionInf(const std::string& version) {
  Bytes frame{0x02, 0x10, 0x15, static_cast<std::uint8_t>(version.size())};
  frame.insert(frame.end(), version.begin(), version.end());
  frame.push_back(0x03);
  return frame;
}

// The exchange's answers up to the version text.
Frames UpToVersion(const std::string& version) { return {kNegoStart, kPasswordAck, kServiceAck, VersionInf(version)}; }

Frames Then(Frames frames, const Frames& more) {
  frames.insert(frames.end(), more.begin(), more.end());
  return frames;
}

const Lines kUpToVersion{"Nego_start was received",
                         "..Password is being confirmed",
                         " : Password was confirmed",
                         "..Upgrade Service is being requested",
                         " : Upgrade Service was confirmed",
                         "..Version is being requested"};

Lines Then(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

constexpr char kZel100Version[] = "QT90P-A1.00";
constexpr int kZel100 = 1;     // swlift's "System Type" numbering
constexpr int kZel300Exp = 2;
constexpr int kZel300 = 0;

class UpgradeNegotiationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&profile_);
    g_AdminPassword = AdminPassword{'4', '7', '1', '1'};
  }
  void TearDown() override {
    platform::InstallProfile(nullptr);
    g_AdminPassword = AdminPassword{};
    g_strVersion.Set({});
  }

  bool Negotiate(const NegotiationForm& link_form, const UpgradeStepsForm& steps) {
    const NegotiationForm form = UpgradeNegotiation(link_form);
    return NegotiateUpgrade(link_, host_, form, steps);
  }

  const platform::ScopedProgramVariant variant_{platform::kSwliftVariant};
  fakes::ScopedLineCapture capture_;
  platform::MemoryProfileStore profile_;
  fakes::FakeSessionLink link_;
  harness::ScriptedHost host_;
};

TEST_F(UpgradeNegotiationTest, AsksTheUpgradeServiceStartsAndEndsWithTheConfirmedBootRom) {
  profile_.Write(settings::kSystemType, kZel100);
  link_.ScriptFrames(Then(UpToVersion(kZel100Version), {kStartAck, kChecksumAck}));

  EXPECT_TRUE(Negotiate(kSerialNegotiation, kSerialUpgradeSteps));

  EXPECT_THAT(capture_.Lines(), ElementsAreArray(Then(kUpToVersion, {" : Got version [QT90P-A1.00]", ".Start was requested",
                                                                     " : Ready to start", ".Checking Boot ROM Checksum",
                                                                     " : Boot ROM confirmed"})));
  EXPECT_THAT(link_.sent_frames, ElementsAre(kPasswordReq, kServiceReq, kVersionReq, kServiceStartReq, kBootRomCheck));
  EXPECT_EQ(g_strVersion.Get(), kZel100Version);
  EXPECT_THAT(host_.Asked(), IsEmpty());
  // The upgrade writes no setting: the version kinds are the database tool's.
  EXPECT_FALSE(profile_.Contains(settings::kVersionType.section, settings::kVersionType.key));
  EXPECT_FALSE(profile_.Contains(settings::kDbSizeType.section, settings::kDbSizeType.key));
}

TEST_F(UpgradeNegotiationTest, AnEmptyAdministratorPasswordGoesAsAnEmptyPayload) {
  g_AdminPassword = AdminPassword{};
  profile_.Write(settings::kSystemType, kZel100);
  link_.ScriptFrames(Then(UpToVersion(kZel100Version), {kStartAck, kChecksumAck}));

  EXPECT_TRUE(Negotiate(kSerialNegotiation, kSerialUpgradeSteps));

  ASSERT_FALSE(link_.sent_frames.empty());
  EXPECT_EQ(link_.sent_frames.front(), (Bytes{0x02, 0x10, 0x18, 0x00, 0x03}));
}

struct AfterVersionCase {
  const char* name;
  Frames answers;  // after the version
  bool succeeds;
  Lines lines;     // after " : Got version [...]"
  int start_requests;
  int boot_rom_checks;
};

class AfterTheVersion : public UpgradeNegotiationTest, public ::testing::WithParamInterface<AfterVersionCase> {};

TEST_P(AfterTheVersion, StartAndBootRomTakeThreeAttemptsEach) {
  const AfterVersionCase& c = GetParam();
  profile_.Write(settings::kSystemType, kZel100);
  link_.ScriptFrames(Then(UpToVersion(kZel100Version), c.answers));

  EXPECT_EQ(Negotiate(kSerialNegotiation, kSerialUpgradeSteps), c.succeeds);

  EXPECT_THAT(capture_.Lines(), ElementsAreArray(Then(Then(kUpToVersion, {" : Got version [QT90P-A1.00]"}), c.lines)));
  EXPECT_EQ(std::count(link_.sent_frames.begin(), link_.sent_frames.end(), kServiceStartReq), c.start_requests);
  EXPECT_EQ(std::count(link_.sent_frames.begin(), link_.sent_frames.end(), kBootRomCheck), c.boot_rom_checks);
}

constexpr char kStart[] = ".Start was requested";
constexpr char kReady[] = " : Ready to start";
constexpr char kBoot[] = ".Checking Boot ROM Checksum";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, AfterTheVersion,
    ::testing::Values(
        AfterVersionCase{"start unanswered", {}, false, {kStart, kStart, kStart}, 3, 0},
        AfterVersionCase{"start on the third request", {std::nullopt, std::nullopt, kStartAck, kChecksumAck}, true, {kStart, kStart, kStart, kReady, kBoot, " : Boot ROM confirmed"}, 3, 1},
        AfterVersionCase{"boot rom nack", {kStartAck, kChecksumNack}, false, {kStart, kReady, kBoot, " : Boot ROM-confirming fail"}, 1, 1},
        AfterVersionCase{"boot rom silent", {kStartAck}, false, {kStart, kReady, kBoot, kBoot, kBoot}, 1, 3},
        AfterVersionCase{"boot rom on the second check", {kStartAck, std::nullopt, kChecksumAck}, true, {kStart, kReady, kBoot, kBoot, " : Boot ROM confirmed"}, 1, 2}),
    testcases::NameOf<AfterVersionCase>);
// clang-format on

struct SystemCase {
  const char* name;
  int system_type;
  const char* refusal;  // "" when accepted
};

class VersionOfTheSystem : public UpgradeNegotiationTest, public ::testing::WithParamInterface<SystemCase> {};

// swlift numbers the systems its own way: 1 is ZEL-100, 2 ZEL-300 Exp.
TEST_P(VersionOfTheSystem, IsCheckedInSwliftsNumbering) {
  const SystemCase& c = GetParam();
  profile_.Write(settings::kSystemType, c.system_type);
  link_.ScriptFrames(Then(UpToVersion(kZel100Version), {kStartAck, kChecksumAck}));

  const bool accepted = std::string_view(c.refusal).empty();
  EXPECT_EQ(Negotiate(kSerialNegotiation, kSerialUpgradeSteps), accepted);

  if (accepted) {
    EXPECT_THAT(host_.Asked(), IsEmpty());
  } else {
    EXPECT_THAT(host_.Asked(), ElementsAre(c.refusal));
    EXPECT_EQ(link_.sent_frames.size(), 3u);  // nothing after the version request
  }
  EXPECT_FALSE(profile_.Contains(settings::kVersionType.section, settings::kVersionType.key));
}

INSTANTIATE_TEST_SUITE_P(
    Systems, VersionOfTheSystem,
    ::testing::Values(SystemCase{"zel100", kZel100, ""},
                      SystemCase{"zel300 exp", kZel300Exp, "This is not ZEL-300 Exp system. Select the proper system again"},
                      SystemCase{"zel300", kZel300, "This is not ZEL-300 system. Select the proper system again"}),
    testcases::NameOf<SystemCase>);

struct HvlmCase {
  const char* name;
  std::string version;
  bool asks;
};

class HvlmVersion : public ::testing::TestWithParam<HvlmCase> {};

TEST_P(HvlmVersion, NeedsTheQuestionForAZel100OfTheThirdGeneration) {
  EXPECT_EQ(HvlmQuestionNeeded(GetParam().version), GetParam().asks);
}

INSTANTIATE_TEST_SUITE_P(Versions, HvlmVersion,
                         ::testing::Values(HvlmCase{"seven characters B", "QT90P-B", true},
                                           HvlmCase{"seven characters 2", "QT90P-2", true},
                                           HvlmCase{"v9 F", "QT90P-2A1F", true},
                                           HvlmCase{"v9 digit", "QT90P-BA19", true},
                                           HvlmCase{"v9 G", "QT90P-2A1G", false},
                                           HvlmCase{"v9 lower case", "QT90P-2A1a", false},
                                           HvlmCase{"v9 high byte", "QT90P-2A1\x80", true},
                                           HvlmCase{"v6 A", "QT90P-AA1F", false},
                                           HvlmCase{"v2 8", "QT80P-2A1F", false},
                                           HvlmCase{"short", "QT9", false}),
                         testcases::NameOf<HvlmCase>);

struct HvlmAnswerCase {
  const char* name;
  const NegotiationForm* link_form;
  const UpgradeStepsForm* steps;
  bool ok;
  bool asked;
  bool succeeds;
};

class HvlmQuestion : public UpgradeNegotiationTest, public ::testing::WithParamInterface<HvlmAnswerCase> {};

// Whatever the chosen system: the question comes before the version check, on TCP only.
TEST_P(HvlmQuestion, IsAskedOnTcpOnlyAndCancelStopsTheUpgrade) {
  const HvlmAnswerCase& c = GetParam();
  profile_.Write(settings::kSystemType, kZel100);
  host_.AnswerAsks(c.ok);
  link_.ScriptFrames(Then(UpToVersion("QT90P-B"), {kStartAck, kChecksumAck}));

  EXPECT_EQ(Negotiate(*c.link_form, *c.steps), c.succeeds);

  if (c.asked) {
    EXPECT_THAT(host_.Asked(), ElementsAre(std::string(kHvlmQuestion)));
  } else {
    EXPECT_THAT(host_.Asked(), IsEmpty());
  }
  EXPECT_EQ(std::count(link_.sent_frames.begin(), link_.sent_frames.end(), kServiceStartReq), c.succeeds ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, HvlmQuestion,
    ::testing::Values(HvlmAnswerCase{"tcp ok", &kTcpNegotiation, &kTcpUpgradeSteps, true, true, true},
                      HvlmAnswerCase{"tcp cancel", &kTcpNegotiation, &kTcpUpgradeSteps, false, true, false},
                      HvlmAnswerCase{"serial", &kSerialNegotiation, &kSerialUpgradeSteps, false, false, true},
                      HvlmAnswerCase{"usb", &kUsbNegotiation, &kSerialUpgradeSteps, false, false, true}),
    testcases::NameOf<HvlmAnswerCase>);

TEST_F(UpgradeNegotiationTest, ALostLinkEndsTheNegotiationBeforeTheNextSubStep) {
  profile_.Write(settings::kSystemType, kZel100);
  link_.ScriptFrames(Then(UpToVersion(kZel100Version), {kStartAck, kChecksumAck}));
  // NEGO_START, password (2 tests), service (2), version (2), then the start request's first test.
  link_.LostFrom(8);

  EXPECT_FALSE(Negotiate(kUsbNegotiation, kSerialUpgradeSteps));

  EXPECT_THAT(link_.sent_frames, ElementsAre(kPasswordReq, kServiceReq, kVersionReq));
}

}  // namespace upgrade_negotiation_test
