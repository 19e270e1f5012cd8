// swlift's progress page over ISDN with its real upgrade session against the simulated line and
// exchange, from the progress step of the wizard to its result page: the ISDN settings the user
// confirmed are the waits' times and retries the upgrade uses, and Quit (Yes) while the image goes
// clears the call at once and ends with the upgrade's abort text.
#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/session_worker.h"
#include "isdn_progress_fixture.h"
#include "upgrade/swlift_pages.h"
#include "wait_texts.h"

namespace frontend_test {
namespace swlift_progress_isdn_test {

using ::testing::ElementsAre;

constexpr std::size_t kImageSize = 64 * 1024;  // 64 DATA_PC frames
constexpr char kVersion[] = "QT30P-A1.00";      // a ZEL-300, the first system in swlift's list too

class SwliftProgressIsdnTest : public IsdnProgressFixture {
 protected:
  std::unique_ptr<WizardPages> MakePages() override {
    return std::make_unique<SwliftPages>(QLocale::English, UpgradeSessions());
  }

  void SetUp() override {
    IsdnProgressFixture::SetUp();
    settings_->Write(settings::kSystemType, 0);
    const std::filesystem::path image = dir_ / "rcu.bin";
    harness::WriteSoftwareImage(image, kImageSize);
    g_strDBFilePath = image.string();
    g_nTotalBytes = kImageSize;
  }
};

TEST_F(SwliftProgressIsdnTest, TheWaitsTakeTheConfirmedIsdnSettings) {
  ConfirmIsdnSettings(kNegotiationWait, "8", kNegotiationRetry, "3");
  const Outcome outcome = UnansweredVersion(kVersion);
  EXPECT_EQ(outcome.result, isdn_session::kIsdnNoInformation);
  EXPECT_THAT(outcome.boxes, ElementsAre(kUpgradeFailure, "ERROR : Remote system does not respond !"));
  EXPECT_EQ(VersionRequests(), 3);
  EXPECT_EQ(outcome.retry_shown, "3");
  EXPECT_GE(outcome.seconds, 8 * 3 / 20.0 * 0.95);
}

TEST_F(SwliftProgressIsdnTest, QuitWhileTheImageGoesClearsTheCallAtOnceAndEndsWithTheAbortText) {
  ExpectQuitEndedTheSession(QuitInTheDataPhase(kVersion, 10), kUpgradeFailure,
                            "ERROR : User has aborted software upgrade !");
}

}  // namespace swlift_progress_isdn_test
}  // namespace frontend_test
