// dbferry's progress page over ISDN with its real session against the simulated line and
// exchange, from the progress step of the wizard to its result page: the ISDN settings the user
// confirmed are the waits' times and retries the session uses, and Quit (Yes) during the data
// phase clears the call at once and ends with the abort text.
#include "dbtool/dbferry_pages.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "isdn_progress_fixture.h"

namespace frontend_test {
namespace progress_isdn_test {

using ::testing::ElementsAre;

constexpr char kFailure[] = "Fail to up/download DB !\nSee Monitor dialog or trace file";
// A ZEL-20 and its range: one block of 0x80000 bytes (512 DATA_PC frames).
constexpr int kZel20 = 3;
constexpr std::uint32_t kSize = 0x80000;
constexpr char kVersion[] = "QT66P-A1.00";

class ProgressIsdnTest : public IsdnProgressFixture {
 protected:
  std::unique_ptr<WizardPages> MakePages() override { return std::make_unique<DbferryPages>(); }

  void SetUp() override {
    IsdnProgressFixture::SetUp();
    settings_->Write(settings::kSystemType, kZel20);
    settings_->Write(settings::kUpDownSelect, 0);
    g_nUpDownSelect = 0;
    g_strDBFilePath = (dir_ / "site.usr").string();
    harness::WriteDatabaseFile(dir_ / "site.usr", kVersion, kSize);
  }
};

TEST_F(ProgressIsdnTest, TheWaitsTakeTheConfirmedIsdnSettings) {
  struct Case {
    const char* seconds;
    const char* retries;
  };
  for (const Case c : {Case{"10", "2"}, Case{"2", "4"}}) {
    SCOPED_TRACE(std::string(c.seconds) + " s, " + c.retries);
    ConfirmIsdnSettings(kNegotiationWait, c.seconds, kNegotiationRetry, c.retries);
    const Outcome outcome = UnansweredVersion(kVersion);
    EXPECT_EQ(outcome.result, isdn_session::kIsdnNoInformation);
    EXPECT_THAT(outcome.boxes, ElementsAre(kFailure, "ERROR : Remote system does not respond !"));
    // The VERSION_REQ went out once in each period, and each expired period counts as a retry.
    const int periods = std::stoi(c.retries);
    EXPECT_EQ(VersionRequests(), periods);
    EXPECT_EQ(outcome.retry_shown, c.retries);
    // The periods last the waiting time (the protocol's time runs 20 times faster here).
    EXPECT_GE(outcome.seconds, std::stoi(c.seconds) * periods / 20.0 * 0.95);
    StopExchange();
  }
}

TEST_F(ProgressIsdnTest, QuitInTheDataPhaseClearsTheCallAtOnceAndEndsWithTheAbortText) {
  ExpectQuitEndedTheSession(QuitInTheDataPhase(kVersion, 10), kFailure, "ERROR : User has aborted database up/download !");
}

}  // namespace progress_isdn_test
}  // namespace frontend_test
