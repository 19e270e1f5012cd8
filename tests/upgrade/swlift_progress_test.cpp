// swlift's progress dialog: the fields of an upgrade (no file label, no reset warning, the image's
// length as the total, the bar over the whole image) and the report at a session's end: the Wait
// dialog in the language of the exchange's version text when the exchange took the upgrade, the
// failure text otherwise (saying that the exchange may be flashing when its flash-up went
// unacknowledged). The sessions are held open by the test.
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>

#include <functional>

#include "engine/session/session_state.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/wizard_state.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"
#include "upgrade/swlift_pages.h"
#include "upgrade/upgrade_report_texts.h"
#include "upgrade/upgrade_wait_dialog.h"
#include "wait_texts.h"

namespace frontend_test {
namespace swlift_progress_test {

using ::testing::ElementsAre;

constexpr int kLinkLabel = 1056, kTotal = 1268, kCurrent = 1269, kBar = 1262, kStart = 1012, kQuit = 1020;
constexpr int kWaitText = 1065, kMonitorText = 1029;

int Bar(const QWidget& dialog) { return Control<QProgressBar>(dialog, kBar).value(); }

class SwliftProgressTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    HeldSession::Instance().Prepare(0, true);
    profile_.Write(settings::kConnectionType, settings::kConnectionTcp);
    g_strDBFilePath = "/home/site/30A1.BIN";
    g_strRemoteAddress = "127.0.0.9";
    g_nTotalBytes = 3001;
    dialog_ = std::make_unique<CProgressInfoDlg>(HeldSession::Entries(), ReportUpgradeSuccess, UpgradeFailureText);
  }

  void TearDown() override {
    HeldSession::Instance().Release();
    dialog_.reset();
    FrontEndTest::TearDown();
  }

  // Start, then during(dialog) while the held session runs; the session then ends well (the Wait
  // dialog is closed).
  void RunAHeldSession(const std::function<void(QWidget&)>& during) {
    ModalDriver driver;
    driver
        .When("progressDialog",
              [&](QWidget& dialog) {
                Click(dialog, kStart);
                ASSERT_TRUE(HeldSession::Instance().WaitStarted());
                during(dialog);
                HeldSession::Instance().Release();
              })
        .When("upgradeWaitDialog", [](QWidget& dialog) { Click(dialog, 1); });
    dialog_->Run();
  }

  std::unique_ptr<CProgressInfoDlg> dialog_;
};

TEST_F(SwliftProgressTest, TheFieldsOfAnUpgradeShowTheImagesLengthAsTheTotal) {
  const char* const labels[] = {"ISDN Phone No. :", "IP Address :", "COM Port :", "Phone No. :", "USB Connection."};
  for (int link = 0; link < 5; ++link) {
    SCOPED_TRACE(link);
    profile_.Write(settings::kConnectionType, link);
    ModalDriver driver;
    driver.When("progressDialog", [&](QWidget& dialog) {
      EXPECT_EQ(dialog.windowTitle(), " Progress & Information - Upgrade ZEL Series System");
      EXPECT_EQ(TextOf(dialog, kLinkLabel), labels[link]);
      EXPECT_EQ(TextOf(dialog, kTotal), "3001");
      EXPECT_EQ(TextOf(dialog, kCurrent), "0");
      EXPECT_EQ(Bar(dialog), 0);
      for (const char* absent : {"ctl_1063", "ctl_1070"}) EXPECT_EQ(dialog.findChild<QWidget*>(absent), nullptr) << absent;
      EXPECT_FALSE(TextOf(dialog_->Monitor(), kMonitorText).contains("DB Address"));
      Click(dialog, kQuit);
    });

    dialog_->Run();
  }
  EXPECT_EQ(g_nShownBlockSize, 3001u);
}

TEST_F(SwliftProgressTest, TheBarFollowsTheBytesSentOfTheWholeImage) {
  std::vector<int> bars;
  RunAHeldSession([&](QWidget& dialog) {
    for (const long sent : {0L, 1500L, 3001L}) {
      g_nBytesDone = sent;
      const int wanted = static_cast<int>(sent * 100 / 3001);
      WaitUntil([&] { return Bar(dialog) == wanted; }, 3s);
      bars.push_back(Bar(dialog));
    }
  });

  EXPECT_THAT(bars, ElementsAre(0, 49, 100));
}

TEST_F(SwliftProgressTest, TheVersionFieldShowsControlBytesOfTheExchangesTextAsEscapes) {
  constexpr int kVersion = 1015;
  QString shown;
  RunAHeldSession([&](QWidget& dialog) {
    g_strVersion.Set("QT30P-A1.00\x1b]0;x\x07\r\n");
    WaitUntil([&] { return TextOf(dialog, kVersion) != "Unknown"; }, 3s);
    shown = TextOf(dialog, kVersion);
  });

  EXPECT_EQ(shown, "QT30P-A1.00\\x1b]0;x\\x07\\x0d\\x0a");
}

// A FLASH_UP_REQ that went out unacknowledged is still a failure (no Wait dialog), but the box
// says that the exchange may be flashing, in the Wait text's language, on every link.
TEST_F(SwliftProgressTest, TheEndShowsTheWaitDialogInTheVersionsLanguageOrTheFailureText) {
  struct Case {
    bool data_success;
    const char* version;
    const char* wait_text;  // nullptr: the failure box
    bool flash_up_unanswered = false;
    const char* box = kUpgradeFailure;
    int link = settings::kConnectionTcp;
  };
  const Case cases[] = {
      {true, "QT30P-A1.00", kKoreanWait},
      {true, "qt30P-A1.00", kEnglishWait},
      {true, "XQ30P-A1.00", kEnglishWait},
      {true, "Q", kEnglishWait},
      {false, "QT30P-A1.00", nullptr},
      {false, "XQ30P-A1.00", nullptr, true, kEnglishFlashUpUnanswered},
      {false, "qt30P-A1.00", nullptr, true, kEnglishFlashUpUnanswered},
      {false, "QT30P-A1.00", nullptr, true, kKoreanFlashUpUnanswered},
      {false, "QT30P-A1.00", nullptr, true, kKoreanFlashUpUnanswered, settings::kConnectionIsdn},
      {false, "XQ66P-A1.00", nullptr, true, kEnglishFlashUpUnanswered, settings::kConnectionUsb},
      {false, "XQ30P-A1.00", nullptr, true, kEnglishFlashUpUnanswered, settings::kConnectionSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data_success << " " << c.version << " " << c.flash_up_unanswered << " " << c.link);
    profile_.Write(settings::kConnectionType, c.link);
    HeldSession::Instance().Prepare(0, c.data_success);
    QString wait_caption, wait_text;
    SeenBoxes boxes;
    ModalDriver driver;
    driver.When("progressDialog", [&](QWidget& dialog) {
      Click(dialog, kStart);
      ASSERT_TRUE(HeldSession::Instance().WaitStarted());
      g_strVersion.Set(c.version);  // what the negotiation learned
      g_bFlashUpUnanswered = c.flash_up_unanswered;  // what the flash-up step found
      HeldSession::Instance().Release();
    });
    if (c.wait_text != nullptr) {
      driver.When("upgradeWaitDialog", [&](QWidget& dialog) {
        wait_caption = dialog.windowTitle();
        wait_text = TextOf(dialog, kWaitText);
        Click(dialog, 1);
      });
    } else {
      driver.When("messageBox", Answer(boxes));
    }

    dialog_->Run();

    if (c.wait_text != nullptr) {
      EXPECT_EQ(wait_caption, " Wait - Upgrade ZEL Series System");
      EXPECT_EQ(wait_text, QString::fromUtf8(c.wait_text));
    } else {
      EXPECT_THAT(Texts(boxes), ElementsAre(QString::fromUtf8(c.box)));
      EXPECT_EQ(boxes.at(0).caption, "UpgradeZEL");
      EXPECT_FALSE(driver.Shown().contains("upgradeWaitDialog"));
    }
    EXPECT_EQ(g_nProgramStep, STEP_RESULT);
  }
  g_bFlashUpUnanswered = false;
}

TEST_F(SwliftProgressTest, QuitDuringAnIsdnUpgradeAsksInTheUpgradesWordsAndYesAborts) {
  profile_.Write(settings::kConnectionType, settings::kConnectionIsdn);
  g_bUserAbort = false;
  HeldSession::Instance().Prepare(0, false);
  QString caption;
  QStringList texts;
  bool abort_while_running = false;
  SeenBoxes boxes;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              Click(dialog, kStart);
              ASSERT_TRUE(HeldSession::Instance().WaitStarted());
              EXPECT_TRUE(ControlOf(dialog, kQuit).isEnabled());
              Click(dialog, kQuit);
              // The session's wait sees the flag while it still runs, and only then ends.
              abort_while_running = g_bUserAbort.load() && g_bSessionRunning;
              HeldSession::Instance().Release();
            })
      .When("stillInProgressDialog",
            [&](QWidget& question) {
              caption = question.windowTitle();
              for (const QLabel* label : question.findChildren<QLabel*>()) texts << label->text();
              Click(question, 1);
            })
      .When("messageBox", Answer(boxes));

  dialog_->Run();

  EXPECT_EQ(caption, " Warning ! - Upgrade ZEL Series System");
  EXPECT_THAT(texts, ElementsAre("Software upgrade is still in progress...",
                                 "Aborting this job does not influence remote system...",
                                 "Do you really want to quit upgrading software ?"));
  EXPECT_TRUE(abort_while_running);
  EXPECT_THAT(Texts(boxes), ElementsAre(kUpgradeFailure));
  EXPECT_TRUE(g_bUserAbort.load());  // the result page shows the abort text and clears it
  EXPECT_EQ(g_nProgramStep, STEP_RESULT);
}

TEST_F(SwliftProgressTest, TheWaitDialogClosesByOkAndByItsCloseBox) {
  for (const bool by_ok : {true, false}) {
    SCOPED_TRACE(by_ok ? "OK" : "close box");
    CUpgradeWaitDlg wait;
    wait.m_strText = "text";
    bool shown_text = false;
    ModalDriver driver;
    driver.When("upgradeWaitDialog", [&](QWidget& dialog) {
      shown_text = TextOf(dialog, kWaitText) == "text";
      by_ok ? Click(dialog, 1) : (void)dialog.close();
    });

    wait.Run();

    EXPECT_TRUE(shown_text);
    EXPECT_FALSE(wait.isVisible());
  }
}

}  // namespace swlift_progress_test
}  // namespace frontend_test
