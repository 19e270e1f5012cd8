// swlift's whole ISDN session against the simulated exchange over the simulated CAPI library,
// reached as the upgrade's session of connection type 0: the image sent, checked and flashed; a
// refused check with its restart; the exchange that refuses every image; the line lost while the
// image goes; the restart left unanswered; and the codes that end it before the image is sent.
// Also the texts the shared ISDN steps give each program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_transfer_time.h"
#include "engine/session/session_worker.h"
#include "isdn_sim_session_fixture.h"
#include "platform/profile_keys.h"

namespace isdn_upgrade_session_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace isdn_session;

constexpr std::size_t kImageSize = 10000;  // ten DATA_PC frames, the last with 784 bytes
constexpr int kIsdn = 0;

class IsdnSessionOverSimulatedCapi : public isdn_test::IsdnSimSessionFixture {
 protected:
  explicit IsdnSessionOverSimulatedCapi(const platform::ProgramVariant& variant = platform::kSwliftVariant)
      : IsdnSimSessionFixture(variant, "isdn_upgrade_session") {
    profile_.Write(settings::kSystemType, 0);  // a ZEL-300 in both programs' lists
    g_nUpDownSelect = 0;
    image_ = dir_ / "rcu.bin";
    harness::WriteSoftwareImage(image_, kImageSize);
    g_strDBFilePath = image_.string();
  }

  int RunUpgrade() { return UpgradeSessions()[kIsdn](host_); }

  std::filesystem::path image_;
};

using IsdnUpgradeSessionTest = IsdnSessionOverSimulatedCapi;

TEST_F(IsdnUpgradeSessionTest, TheImageIsSentCheckedAndFlashed) {
  StartExchange();
  ASSERT_EQ(RunUpgrade(), kIsdnOk);
  EXPECT_TRUE(g_bDataSuccess.load());
  const sim::Record record = Exchange().Record();
  ASSERT_EQ(record.images.size(), 1U);
  EXPECT_EQ(record.images[0], harness::ReadFile(image_));
  EXPECT_EQ(record.flash_ups, 1);
  EXPECT_EQ(record.restarts, 0);
  const std::string protocol = TraceFileText(".prt");
  EXPECT_THAT(protocol, HasSubstr("\nChecksum ID: 10  Checksum : 0000\nChecksum ID: 11  Checksum : "));
  EXPECT_THAT(protocol, HasSubstr("\n Remote S/W Upgrade succeeded \n"));
  EXPECT_THAT(protocol, HasSubstr("\n Remote S/W Upgrade initiated \n"));
  EXPECT_THAT(protocol, HasSubstr("\n Upgrade Start time is "));
  EXPECT_THAT(protocol, HasSubstr("\n Total upgrade time is "));
  EXPECT_THAT(protocol, Not(HasSubstr("Up/Down")));
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_upgrade_verified_at_once.txt", dir_);
}

TEST_F(IsdnUpgradeSessionTest, ARefusedCheckRestartsAndSendsTheImageAgain) {
  sim::IsdnLineScript script;
  script.exchange.answer_sequences[sim::Request::kChecksum] = {sim::ChecksumNack(CHECKSUM_TARGET_IMAGE)};
  StartExchange(script);
  ASSERT_EQ(RunUpgrade(), kIsdnOk);
  EXPECT_TRUE(g_bDataSuccess.load());
  const sim::Record record = Exchange().Record();
  EXPECT_EQ(record.images.size(), 2U);
  EXPECT_EQ(record.restarts, 1);
  EXPECT_EQ(record.flash_ups, 1);
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_upgrade_restart_after_failed_verification.txt", dir_);
}

TEST_F(IsdnUpgradeSessionTest, AnExchangeThatRefusesEveryImageIsNoSuccess) {
  sim::IsdnLineScript script;
  script.exchange.answers[sim::Request::kChecksum] = sim::ChecksumNack(CHECKSUM_TARGET_IMAGE);
  StartExchange(script);
  EXPECT_EQ(RunUpgrade(), 18);
  EXPECT_FALSE(g_bDataSuccess.load());
  const sim::Record record = Exchange().Record();
  // Six images sent; the phase the exchange opens after the last RESTART_ACK gets none (and may
  // not be recorded yet when the session has ended).
  const sim::Bytes image = harness::ReadFile(image_);
  EXPECT_EQ(std::count(record.images.begin(), record.images.end(), image), 6);
  EXPECT_EQ(std::count_if(record.images.begin(), record.images.end(), [](const sim::Bytes& b) { return !b.empty(); }), 6);
  EXPECT_EQ(record.restarts, 6);
  EXPECT_EQ(record.flash_ups, 0);
  EXPECT_THAT(TraceFileText(".prt"), Not(HasSubstr("succeeded")));
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_upgrade_out_of_restarts.txt", dir_);
}

TEST_F(IsdnUpgradeSessionTest, TheLineLostWhileTheImageIsSent) {
  sim::IsdnDataFaults faults;
  faults.lose_line_at = 4;
  StartExchange({}, faults);
  EXPECT_EQ(RunUpgrade(), kIsdnLineLostInData);
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_THAT(TraceFileText(".prt"), HasSubstr("ERROR : Disconnection while waiting for DATA_ACK or NACK\n"));
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_upgrade_line_lost_during_send.txt", dir_);
}

TEST_F(IsdnUpgradeSessionTest, AnUnansweredRestartEndsWith19AndNoSuccess) {
  sim::IsdnLineScript script;
  script.exchange.answers[sim::Request::kChecksum] = sim::ChecksumNack(CHECKSUM_TARGET_IMAGE);
  script.exchange.silent_answers[sim::Request::kRestart] = 100;
  StartExchange(script);
  EXPECT_EQ(RunUpgrade(), 19);
  // The image went well, but the exchange holds none it will install.
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_THAT(TraceFileText(".prt"), HasSubstr("ERROR : No RESTART_ACK from ZEL-300/300E\n"));
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_upgrade_restart_unanswered.txt", dir_);
}

// The exchange takes FLASH_UP_REQ but never acknowledges it: a failure (24), yet the monitor says
// that the exchange may be flashing its new software, and the progress dialog is told so.
TEST_F(IsdnUpgradeSessionTest, AnUnansweredFlashUpEndsWith24AndWarnsThatTheExchangeMayBeFlashing) {
  sim::IsdnLineScript script;
  script.exchange.silent_answers[sim::Request::kFlashUp] = 100;
  StartExchange(script);
  g_bFlashUpUnanswered = false;
  EXPECT_EQ(RunUpgrade(), 24);
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_TRUE(g_bFlashUpUnanswered.load());
  // The wait's own retries ask again; the exchange heard every request.
  EXPECT_TRUE(Exchange().WaitFor([](const sim::Record& r) { return r.flash_ups >= 1; }, std::chrono::seconds(10)));
  EXPECT_THAT(TraceFileText(".prt"), HasSubstr("ERROR : No FLASH_UP_ACK from ZEL-300/300E\n"));
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_upgrade_flash_up_unanswered.txt", dir_);
}

TEST_F(IsdnUpgradeSessionTest, CodesBeforeTheImageIsSent) {
  struct Case {
    const char* name;
    bool image_missing;
    std::string version;
    int result;
    const char* protocol;
  };
  const Case cases[] = {
      {"the image is missing", true, "QT30P-A1.00", 8, "<none>"},
      {"the exchange is another system", false, "QT90P-A1.00", kIsdnRefused, "ERROR : Failed version request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.image_missing) std::filesystem::remove(image_);
    version_ = c.version;
    StartExchange();
    host_.AnswerAsks(true);
    EXPECT_EQ(RunUpgrade(), c.result);
    EXPECT_FALSE(g_bDataSuccess.load());
    const std::string protocol = TraceFileText(".prt");
    if (std::string_view(c.protocol) == "<none>") {
      EXPECT_EQ(Exchange().Calls(), 0);
    } else {
      EXPECT_THAT(protocol, HasSubstr(c.protocol));
      // No service is started on an exchange of another system.
      EXPECT_THAT(harness::FrameTypes(Exchange().Record()), Not(::testing::Contains(SERVICE_START_REQ)));
    }
    StopExchange();
    // The next case's protocol file is the only one: a second later it would have another name.
    std::filesystem::remove_all(dir_ / "Trace");
    harness::WriteSoftwareImage(image_, kImageSize);
  }
}

// The shared steps' texts as each program gives them: the entry line, and the exchange's name when
// an answer does not come.
struct TextsCase {
  const platform::ProgramVariant* variant;
  const SessionEntries* sessions;
  const char* entry_line;
  const char* no_answer;
};
void PrintTo(const TextsCase& c, std::ostream* out) { *out << c.variant->program; }

class IsdnSessionTexts : public IsdnSessionOverSimulatedCapi, public ::testing::WithParamInterface<TextsCase> {
 protected:
  IsdnSessionTexts() : IsdnSessionOverSimulatedCapi(*GetParam().variant) {}
};

TEST_P(IsdnSessionTexts, EntryLineAndExchangeName) {
  const TextsCase& c = GetParam();
  sim::IsdnLineScript script;
  script.exchange.silent_answers[sim::Request::kVersion] = 100;
  StartExchange(script);
  EXPECT_EQ((*c.sessions)[kIsdn](host_), kIsdnNoInformation);
  ASSERT_FALSE(status_.Lines().empty());
  EXPECT_EQ(status_.Lines().front(), c.entry_line);
  EXPECT_THAT(TraceFileText(".prt"), HasSubstr(c.no_answer));
}

// The transfer clock's texts in each program's words.
TEST(IsdnTransferTexts, EachProgramsStartAndTotalTimeTexts) {
  struct Case {
    const platform::ProgramVariant* variant;
    const char* start;
    const char* total;
  };
  const Case cases[] = {
      {&platform::kDbferryVariant, "\n Up/Down Start time is ", "\n Total transferring time is "},
      {&platform::kSwliftVariant, "\n Upgrade Start time is ", "\n Total upgrade time is "},
  };
  const std::string rule = "\n------------------------------------------------\n";
  const std::string date = "Fri Dec 18 02:00:00 2026\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant->program);
    const platform::ScopedProgramVariant variant(*c.variant);
    EXPECT_EQ(TransferStartText(date), rule + c.start + date + rule);
    EXPECT_THAT(TransferTimeText(61, date), HasSubstr(std::string(c.total) + "01 minute(s) 01 second(s)\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, IsdnSessionTexts,
    ::testing::Values(TextsCase{&platform::kDbferryVariant, &DatabaseSessions(), "\r\n  Now, starting up/downloading ...",
                                "ERROR : No VERSION_INF from ZEL-300\n"},
                      TextsCase{&platform::kSwliftVariant, &UpgradeSessions(), "\r\n  Now, starting upgrade ...",
                                "ERROR : No VERSION_INF from ZEL-300/300E\n"}),
    [](const ::testing::TestParamInfo<TextsCase>& param) { return std::string(param.param.variant->program); });

}  // namespace isdn_upgrade_session_test
