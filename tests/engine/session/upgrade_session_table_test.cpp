// The upgrade session's table over a fake link and a scripted host: the resend loop (a failed
// verification asks for a restart and sends the image again, at most eight sendings), where each
// failure leads, the image's checksum before the link opens, the data phase's inputs, and what the
// session reports: success only when the exchange took the image for installing.
#include "engine/session/upgrade/upgrade_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/software_image.h"
#include "engine/session/upgrade/upgrade_negotiation.h"
#include "engine/session/upgrade/upgrade_steps.h"
#include "engine/zmodem/send_form.h"
#include "fake_links.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "session_harness.h"
#include "upgrade_test_frames.h"

namespace upgrade_session_table_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace upgrade_frames;

const Bytes kVersionInf{0x02, 0x10, 0x15, 0x0B, 'Q', 'T', '9', '0', 'P', '-', 'A', '1', '.', '0', '0', 0x03};

// The negotiation up to the confirmed boot ROM.
const Frames kNegotiated{kNegoStart, kPasswordAck, kServiceAck, kVersionInf, kStartAck, kChecksumAck};

// A link whose frames follow a script; its connect and disconnect are rows of the test's own.
class FakeUpgradeLink final : public DatabaseLink {
 public:
  bool IsLinkLost() override { return frames.IsLinkLost(); }
  FrameSend SendFrame(std::span<const std::uint8_t> frame) override { return frames.SendFrame(frame); }
  int ReceiveFrame(std::span<std::uint8_t> window) override { return frames.ReceiveFrame(window); }
  TransferRequest DataPhaseLink() override { return {}; }
  void BeginDataPhase() override { events.push_back("begin data"); }
  void EndDataPhase() override { events.push_back("end data"); }
  void Finish() override { events.push_back("finish"); }

  fakes::FakeSessionLink frames;
  std::vector<std::string> events;
};

struct SessionCase {
  const char* name;
  Frames after_negotiation;
  std::vector<int> transfer_codes;
  int sendings;
  int restarts;
  bool reported_success;
  Lines closing;  // the last status lines
};

Frames Repeat(int times, const Frames& frames) {
  Frames all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), frames.begin(), frames.end());
  return all;
}

Frames Then(Frames frames, const Frames& more) {
  frames.insert(frames.end(), more.begin(), more.end());
  return frames;
}

class UpgradeSessionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kSystemType, 1);  // ZEL-100 in swlift's numbering
    image_ = capture_.Dir() / "90A1.BIN";
    std::ofstream(image_, std::ios::binary) << "ESTFBINR" << std::string(2993, '\xA5');  // 3001 bytes
    g_strDBFilePath = image_.string();
    g_AdminPassword = AdminPassword{'4', '7', '1', '1'};
  }
  void TearDown() override {
    platform::InstallProfile(nullptr);
    g_strDBFilePath.clear();
    g_AdminPassword = AdminPassword{};
    g_bDataSuccess = false;
  }

  // The console links' table shape: connect (after the checksum) then the shared rows, the
  // disconnect last.
  void Run() {
    using namespace upgrade_rows;
    const NegotiationForm negotiation = UpgradeNegotiation(kSerialNegotiation);
    UpgradeSession session(host_, link_, negotiation, kSerialUpgradeSteps);
    const StepRow connect{U1, LostTest::kNo, "Connecting.", [this] {
                            link_.events.push_back("open");
                            return StepReport(StepOutcome::kSuccess);
                          },
                          {OnSuccess("Connected", U3), OnFailure("Not connected", kEndOfSteps)}};
    const StepRow disconnect{U8, LostTest::kNo, "Disconnecting.", [this] {
                               link_.events.push_back("close");
                               return StepReport(StepOutcome::kSuccess);
                             },
                             {OnSuccess("Disconnecting...Success", kEndOfSteps)}};
    session.Run(kUpgradeRowIds, {session.WithImageChecksum(connect)}, {disconnect}, U8);
  }

  [[nodiscard]] int CountLines(std::string_view line) const {
    const Lines lines = capture_.Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  const platform::ScopedProgramVariant variant_{platform::kSwliftVariant};
  fakes::ScopedLineCapture capture_;
  platform::MemoryProfileStore profile_;
  std::filesystem::path image_;
  FakeUpgradeLink link_;
  harness::ScriptedHost host_;
};

class EachEnding : public UpgradeSessionTableTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(EachEnding, SendsTheImageAsOftenAsItMustAndReportsOnlyAFlashUp) {
  const SessionCase& c = GetParam();
  link_.frames.ScriptFrames(Then(kNegotiated, c.after_negotiation));
  host_.ScriptTransfers(c.transfer_codes);
  g_bDataSuccess = true;  // an earlier session's

  Run();

  EXPECT_EQ(static_cast<int>(host_.Transfers().size()), c.sendings);
  for (const TransferRequest& request : host_.Transfers()) {
    EXPECT_EQ(request.path, image_.string());
    EXPECT_EQ(request.send_form, &kSwliftSendForm);
    EXPECT_EQ(request.direction, TransferDirection::kSend);
  }
  EXPECT_EQ(CountLines("Requesting restart...Success"), c.restarts);
  EXPECT_EQ(g_bDataSuccess.load(), c.reported_success);
  const Lines lines = capture_.Lines();
  ASSERT_GE(lines.size(), c.closing.size());
  EXPECT_THAT(Lines(lines.end() - static_cast<std::ptrdiff_t>(c.closing.size()), lines.end()), ElementsAreArray(c.closing));
  // The link is closed on every way, and its end runs once after the table.
  EXPECT_EQ(std::count(link_.events.begin(), link_.events.end(), "close"), 1);
  EXPECT_EQ(link_.events.back(), "finish");
}

const Frames kNackThenRestart{kChecksumNack, kRestartAck};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Endings, EachEnding,
    ::testing::Values(
        SessionCase{"verified at once", {kChecksumAck, kFlashUpAck}, {}, 1, 0, true,
                    {"Verifying.", ".Request to verify ROM", " : Verification success", "Verifying...Success", "Requesting flash.", ".Request to flash up", " : System started to flash up", "Requesting flash...Success", "Disconnecting.", "Disconnecting...Success"}},
        SessionCase{"verified after a restart", Then(kNackThenRestart, {kChecksumAck, kFlashUpAck}), {}, 2, 1, true,
                    {"Requesting flash...Success", "Disconnecting.", "Disconnecting...Success"}},
        SessionCase{"eight nacks", Then(Repeat(7, kNackThenRestart), {kChecksumNack}), {}, 8, 7, false,
                    {".Request to verify ROM", " : Verification fail", "Verifying...Fail", "Disconnecting.", "Disconnecting...Success"}},
        SessionCase{"restart refused", {kChecksumNack}, {}, 1, 0, false,
                    {"Verifying...Fail", "Retrying to send data.", "Requesting restart.", "Requesting restart...Fail", "Disconnecting.", "Disconnecting...Success"}},
        SessionCase{"flash-up unanswered", {kChecksumAck}, {}, 1, 0, false,
                    {"Requesting flash.", ".Request to flash up", ".Request to flash up", ".Request to flash up", "Requesting flash...Fail", "Disconnecting.", "Disconnecting...Success",
                     "The flash-up request was sent, but the ZEL did not acknowledge it.",
                     "The ZEL may be flashing its new S/W now: never reset it or switch it off.",
                     "Wait a few minutes (it resets itself when it is done), then check its S/W version."}},
        SessionCase{"data phase fails", {}, {-4}, 1, 0, false,
                    {"Sending data.", " : Data transfer failed : the system did not answer in time or stopped the transfer", "Sending data...Fail", "Disconnecting.", "Disconnecting...Success"}},
        SessionCase{"data phase fails after a restart", kNackThenRestart, {0, -3}, 2, 1, false,
                    {"Sending data.", " : Data transfer failed : the link to the system was lost", "Sending data...Fail", "Disconnecting.", "Disconnecting...Success"}}),
    testcases::NameOf<SessionCase>);
// clang-format on

TEST_F(UpgradeSessionTableTest, SumsTheImageBeforeTheLinkOpens) {
  // FF FF 03 behind the header: a checksum whose two bytes differ.
  std::ofstream(image_, std::ios::binary | std::ios::trunc) << "ESTFBINR\xFF\xFF\x03";
  link_.frames.ScriptFrames(Then(kNegotiated, {kChecksumAck, kFlashUpAck}));

  Run();

  // "ESTFBINR" sums to 0x025D; FF FF 03 add 0x0201.
  const Lines lines = capture_.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(Lines(lines.begin(), lines.begin() + 3), ElementsAre("Connecting.", ".(Checksum : 04 5e)", "Connected"));
  const Bytes image_checksum_inf{0x02, 0x11, 0x10, 0x03, 0x11, 0x04, 0x5E, 0x03};
  EXPECT_EQ(std::count(link_.frames.sent_frames.begin(), link_.frames.sent_frames.end(), image_checksum_inf), 1);
  EXPECT_EQ(g_wImageChecksum, 0x045E);
}

TEST_F(UpgradeSessionTableTest, AnImageThatCannotBeReadFailsTheConnectBeforeTheLinkOpens) {
  g_strDBFilePath = (capture_.Dir() / "missing.BIN").string();
  g_bDataSuccess = true;

  Run();

  EXPECT_THAT(capture_.Lines(),
              ElementsAre("Connecting.", " File Open Error........\n ", " Checksum calculation ERROR", "Not connected"));
  EXPECT_THAT(link_.events, ElementsAre("finish"));
  EXPECT_THAT(link_.frames.events, IsEmpty());
  EXPECT_FALSE(g_bDataSuccess.load());
}

TEST_F(UpgradeSessionTableTest, ALinkLostAfterTheDataPhaseGoesToTheDisconnectAndReportsFailure) {
  link_.frames.ScriptFrames(Then(kNegotiated, {kChecksumAck, kFlashUpAck}));
  // The negotiation row's test, then the negotiation's: NEGO_START 1, password 2, service 2,
  // version 2, start 2, boot ROM 2; then the send row's own test (13) and the verification row's.
  link_.frames.LostFrom(14);

  Run();

  EXPECT_EQ(host_.Transfers().size(), 1u);
  EXPECT_EQ(CountLines("Sending data...Success"), 1);
  EXPECT_EQ(CountLines("Verifying."), 0);
  EXPECT_EQ(capture_.Lines().back(), "Disconnecting...Success");
  EXPECT_FALSE(g_bDataSuccess.load());
}

}  // namespace upgrade_session_table_test
