// The progress dialog: the fields it shows for each link, its buttons and keys while idle and
// while a session runs, the report at the session's end, the refresh of the progress fields and
// bar, and the quit question of an ISDN session. The sessions are held open by the test.
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <thread>

#include "common/case_name.h"
#include "common/file_bytes.h"
#include "dbtool/dbferry_pages.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/wizard_state.h"
#include "engine/session/session_state.h"
#include "links/usb/usb_removed.h"
#include "front_end_fixture.h"
#include "logging/trace_file.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace frontend_test {
namespace progress_dialog_test {

using ::testing::ElementsAre;

constexpr int kFileName = 1265, kFileLabel = 1063, kRemote = 1001, kLinkLabel = 1056, kSystem = 1011, kVersion = 1015;
constexpr int kStatus = 1272, kRetry = 1273, kTotal = 1268, kCurrent = 1269, kBar = 1262, kResetWarning = 1070;
constexpr int kStart = 1012, kBack = 1018, kMonitor = 1028, kQuit = 1020;
constexpr char kSuccess[] = "Success to up/download DB !";
constexpr char kFailure[] = "Fail to up/download DB !\nSee Monitor dialog or trace file";

bool Enabled(const QWidget& dialog, int id) { return ControlOf(dialog, id).isEnabled(); }
int Bar(const QWidget& dialog) { return Control<QProgressBar>(dialog, kBar).value(); }

class ProgressDialogTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    HeldSession::Instance().Prepare(0, true);
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kUpDownSelect, 0);
    g_strDBFilePath = "/data/site.usr";
    g_strRemoteAddress = "0312345678";
    g_strSystemName = "ZEL-300";
    dialog_ = std::make_unique<CProgressInfoDlg>(HeldSession::Entries(), ReportDatabaseSuccess);
  }

  void TearDown() override {
    HeldSession::Instance().Release();
    dialog_.reset();
    FrontEndTest::TearDown();
  }

  void UseLink(int link) { profile_.Write(settings::kConnectionType, link); }

  // Start, then wait until the held session runs.
  static void StartSession(QWidget& dialog) {
    Click(dialog, kStart);
    EXPECT_TRUE(HeldSession::Instance().WaitStarted());
  }

  std::unique_ptr<CProgressInfoDlg> dialog_;
};

TEST_F(ProgressDialogTest, FieldsShowTheUsersChoicesForEachLink) {
  struct Case {
    int link;
    int port, baud;
    const char* label;
    const char* remote;
  };
  const Case cases[] = {
      {0, 0, 0, "ISDN Phone No. :", "0312345678"}, {1, 0, 0, "IP Address :", "0312345678"},
      {2, 2, 6, "COM Port :", "COM3, 57600 bps"},  {2, 0, 4, "COM Port :", "COM1, 19200 bps"},
      {3, 0, 0, "Phone No. :", "0312345678"},      {4, 0, 0, "USB", "0312345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.link << " " << c.remote);
    UseLink(c.link);
    g_nPortIndex = c.port;
    g_nBaudIndex = c.baud;
    ModalDriver driver;
    driver.When("progressDialog", [&](QWidget& dialog) {
      EXPECT_EQ(dialog.windowTitle(), " Progress & Information - DBShuttle ZEL Series System");
      EXPECT_EQ(TextOf(dialog, kLinkLabel), c.label);
      EXPECT_EQ(TextOf(dialog, kRemote), c.remote);
      EXPECT_EQ(TextOf(dialog, kFileName), "/data/site.usr");
      EXPECT_EQ(TextOf(dialog, kSystem), "ZEL-300");
      EXPECT_EQ(TextOf(dialog, kVersion), "Unknown");
      EXPECT_EQ(TextOf(dialog, kStatus), "BEGINNING");
      EXPECT_EQ(TextOf(dialog, kRetry), "0");
      EXPECT_EQ(TextOf(dialog, kTotal), "1507328");  // the first block of the whole ZEL-300 database
      EXPECT_EQ(TextOf(dialog, kCurrent), "0");
      EXPECT_EQ(Bar(dialog), 0);
      for (const int button : {kStart, kBack, kMonitor, kQuit}) EXPECT_TRUE(Enabled(dialog, button)) << button;
      EXPECT_TRUE(dialog_->Monitor().isVisible());
      Click(dialog, kQuit);
    });

    dialog_->Run();
  }
}

TEST_F(ProgressDialogTest, SystemNameAndBlockSizeComeFromTheChosenSystem) {
  profile_.Write(settings::kSystemType, 2);
  g_strSystemName = "left from before";
  ModalDriver driver;
  driver.When("progressDialog", [](QWidget& dialog) {
    EXPECT_EQ(TextOf(dialog, kSystem), "ZEL-100");
    EXPECT_EQ(TextOf(dialog, kTotal), "589824");
    Click(dialog, kQuit);
  });

  dialog_->Run();

  EXPECT_EQ(g_strSystemName, "ZEL-100");
}

TEST_F(ProgressDialogTest, SystemNameFollowsTheRunningProgramsNumbering) {
  const platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  profile_.Write(settings::kSystemType, 2);  // swlift's ZEL-300E, dbferry's ZEL-100
  ModalDriver driver;
  driver.When("progressDialog", [](QWidget& dialog) {
    EXPECT_EQ(TextOf(dialog, kSystem), "ZEL-300 Exp");
    Click(dialog, kQuit);
  });

  dialog_->Run();
}

TEST_F(ProgressDialogTest, EachShowingNotesTheFirstBlockOrAnInvalidRangeInTheTrace) {
  UseLink(2);
  g_strStatusName.Set("left from before");
  g_nShownBlockSize = 77;
  QString status_with_invalid_range, total_with_invalid_range;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              EXPECT_EQ(TextOf(dialog, kStatus), "BEGINNING");
              Click(dialog, kQuit);
            })
      .When("progressDialog", [&](QWidget& dialog) {
        status_with_invalid_range = TextOf(dialog, kStatus);
        total_with_invalid_range = TextOf(dialog, kTotal);
        Click(dialog, kQuit);
      });

  dialog_->Run();
  g_strStatusName.Set("left from before");
  profile_.Write(settings::kDbRange, 9);
  dialog_->Run();

  EXPECT_EQ(status_with_invalid_range, "left from before");
  EXPECT_EQ(total_with_invalid_range, "1507328");
  const std::string trace = testfiles::ReadFileText(TraceFilePath());
  EXPECT_THAT(trace, ::testing::HasSubstr("DB Size = 0x170000"));
  EXPECT_THAT(trace, ::testing::HasSubstr("Invalid DB Range chosen"));
}

TEST_F(ProgressDialogTest, FileLabelAndResetWarningFollowTheDirection) {
  struct Case {
    int direction;
    int reset;
    const char* label;
    const char* warning;
  };
  const Case cases[] = {
      {0, 1, "Upload DB File", "ZEL will be reset automatically after successful uploading !!!"},
      {0, 0, "Upload DB File", ""},
      {1, 0, "Download DB File", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << "/" << c.reset);
    profile_.Write(settings::kUpDownSelect, c.direction);
    g_nResetCheck = c.reset;
    ModalDriver driver;
    driver.When("progressDialog", [&](QWidget& dialog) {
      EXPECT_EQ(TextOf(dialog, kFileLabel), c.label);
      EXPECT_EQ(TextOf(dialog, kResetWarning), c.warning);
      Click(dialog, kQuit);
    });

    dialog_->Run();
  }
}

TEST_F(ProgressDialogTest, WhileIdleBackQuitAndEscLeaveThePageWithoutASession) {
  struct Case {
    const char* how;
    int step_after;
  };
  for (const Case c : {Case{"Back", STEP_USER_INFO}, Case{"Quit", STEP_QUIT}, Case{"Esc", STEP_QUIT}}) {
    SCOPED_TRACE(c.how);
    UseLink(2);
    g_nProgramStep = STEP_PROGRESS;
    ModalDriver driver;
    driver.When("progressDialog", [&](QWidget& dialog) {
      const std::string how = c.how;
      if (how == "Back") Click(dialog, kBack);
      if (how == "Quit") Click(dialog, kQuit);
      if (how == "Esc") Press(dialog, Qt::Key_Escape);
    });

    dialog_->Run();

    EXPECT_EQ(g_nProgramStep, c.step_after);
    EXPECT_FALSE(dialog_->Monitor().isVisible());
    EXPECT_EQ(HeldSession::Instance().Runs(), 0);
  }
}

TEST_F(ProgressDialogTest, EnterWhileIdleStartsTheSessionAsStartDoes) {
  UseLink(2);
  bool started = false;
  SeenBoxes boxes;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              Press(dialog, Qt::Key_Return);
              started = HeldSession::Instance().WaitStarted(2s);
              HeldSession::Instance().Release();
            })
      .When("messageBox", Answer(boxes));

  dialog_->Run();

  EXPECT_TRUE(started);
  EXPECT_THAT(Texts(boxes), ElementsAre(kSuccess));
  EXPECT_EQ(g_nProgramStep, STEP_RESULT);
}

struct EndCase {
  const char* name;
  int link;
  int result;
  bool success;
  const char* report;
  QMessageBox::Icon icon;  // a failure must not look like a success
};

class SessionEndReport : public ProgressDialogTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEndReport, WhileASessionRunsOnlyMonitorWorksAndTheEndIsReported) {
  const EndCase& c = GetParam();
  UseLink(c.link);
  g_nProgramStep = STEP_PROGRESS;
  g_bUserAbort = true;
  HeldSession::Instance().Prepare(c.result, c.success);
  SeenBoxes boxes;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              EXPECT_TRUE(g_bSessionRunning);
              EXPECT_FALSE(g_bUserAbort.load());
              EXPECT_FALSE(Enabled(dialog, kStart));
              EXPECT_FALSE(Enabled(dialog, kBack));
              EXPECT_FALSE(Enabled(dialog, kQuit));
              EXPECT_TRUE(Enabled(dialog, kMonitor));
              EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
              // Esc, Enter and the disabled buttons change nothing while the session runs.
              Press(dialog, Qt::Key_Escape);
              Press(dialog, Qt::Key_Return);
              Click(dialog, kBack);
              Click(dialog, kQuit);
              EXPECT_TRUE(dialog.isVisible());
              EXPECT_EQ(g_nProgramStep, STEP_PROGRESS);
              EXPECT_FALSE(driver.Shown().contains("stillInProgressDialog"));
              // The monitor can be closed and opened again.
              dialog_->Monitor().reject();
              Click(dialog, kMonitor);
              EXPECT_TRUE(dialog_->Monitor().isVisible());
              HeldSession::Instance().Release();
            })
      .When("messageBox", Answer(boxes));

  dialog_->Run();

  EXPECT_THAT(Texts(boxes), ElementsAre(c.report));
  EXPECT_EQ(boxes.at(0).caption, "DBShuttleZEL");
  EXPECT_EQ(boxes.at(0).icon, c.icon);
  EXPECT_EQ(g_nProgramStep, STEP_RESULT);
  EXPECT_EQ(g_nSessionResult.load(), c.result);
  EXPECT_FALSE(g_bSessionRunning);
  EXPECT_FALSE(dialog_->Monitor().isVisible());
  EXPECT_EQ(HeldSession::Instance().Runs(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SessionEndReport,
    ::testing::Values(EndCase{"tcp success", 1, 0, true, kSuccess, QMessageBox::Information},
                      EndCase{"serial failure", 2, 24, false, kFailure, QMessageBox::Warning},
                      EndCase{"usb success", 4, 1, true, kSuccess, QMessageBox::Information}),
    testcases::NameOf<EndCase>);

struct BarCase {
  const char* name;
  long done;
  long total;
  int percent;
};

class SessionProgress : public ProgressDialogTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(SessionProgress, FieldsFollowTheSessionAndTheBarCountsLargeBlocksWithoutOverflow) {
  const BarCase& c = GetParam();
  UseLink(0);
  g_nTotalBytes = 0;
  bool shown = false;
  int bar = -1;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              // What a session writes while it runs.
              g_strStatusName.Set("Sending data");
              g_strVersion.Set("QT30P-A1.00");
              g_nRetryCount = 2;
              g_nShownBlockSize = 0x90000;
              g_nBytesDone = c.done;
              g_nTotalBytes = c.total;
              shown = WaitUntil([&] { return TextOf(dialog, kCurrent) == QString::number(c.done); }, 3s);
              EXPECT_EQ(TextOf(dialog, kStatus), "Sending data");
              EXPECT_EQ(TextOf(dialog, kVersion), "QT30P-A1.00");
              EXPECT_EQ(TextOf(dialog, kRetry), "2");
              EXPECT_EQ(TextOf(dialog, kTotal), "589824");
              bar = Bar(dialog);
              HeldSession::Instance().Release();
            })
      .When("messageBox", [](QWidget& box) { dynamic_cast<QMessageBox&>(box).accept(); });

  dialog_->Run();

  EXPECT_TRUE(shown);
  EXPECT_EQ(bar, c.percent);
}

// A serial session leaves the total at 0: the bar stays at 0 while the counts still move.
INSTANTIATE_TEST_SUITE_P(Counts, SessionProgress,
                         ::testing::Values(BarCase{"no total", 4096, 0, 0},
                                           BarCase{"sixty percent", 60'000'000, 100'000'000, 60},
                                           BarCase{"beyond 32 bits", 3'000'000'000, 4'000'000'000, 75},
                                           BarCase{"more done than the total", 5'000, 4'000, 100}),
                         testcases::NameOf<BarCase>);

// The version field shows the exchange's text, its control bytes as escapes: a CR LF or an ESC
// sequence from the exchange is shown, not obeyed.
TEST_F(ProgressDialogTest, TheVersionFieldShowsControlBytesOfTheExchangesTextAsEscapes) {
  UseLink(1);
  QString shown;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              g_strVersion.Set(std::string("QT30P-A1.00\r\n\x1b[2J\0!", 19));
              WaitUntil([&] { return TextOf(dialog, kVersion) != "Unknown"; }, 3s);
              shown = TextOf(dialog, kVersion);
              HeldSession::Instance().Release();
            })
      .When("messageBox", [](QWidget& box) { dynamic_cast<QMessageBox&>(box).accept(); });

  dialog_->Run();

  EXPECT_EQ(shown, "QT30P-A1.00\\x0d\\x0a\\x1b[2J\\x00!");
}

TEST_F(ProgressDialogTest, EveryShowingStartsWithAnEmptyBarAndTheCloseButton) {
  UseLink(0);
  int bar_after_session = -1, bar_next_showing = -1;
  bool close_while_running = true, close_next_showing = false;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              g_nBytesDone = 500;
              g_nTotalBytes = 1000;
              WaitUntil([&] { return Bar(dialog) == 50; }, 3s);
              bar_after_session = Bar(dialog);
              close_while_running = dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint);
              HeldSession::Instance().Release();
            })
      .When("messageBox", [](QWidget& box) { dynamic_cast<QMessageBox&>(box).accept(); })
      .When("progressDialog", [&](QWidget& dialog) {
        bar_next_showing = Bar(dialog);
        close_next_showing = dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint);
        Click(dialog, kQuit);
      });

  dialog_->Run();
  g_nTotalBytes = 0;  // as the user information page leaves it
  dialog_->Run();

  EXPECT_EQ(bar_after_session, 50);
  EXPECT_EQ(bar_next_showing, 0);
  EXPECT_FALSE(close_while_running);
  EXPECT_TRUE(close_next_showing);
}

struct QuitAnswerCase {
  const char* name;
  bool yes;
};

class QuitDuringAnIsdnSession : public ProgressDialogTest, public ::testing::WithParamInterface<QuitAnswerCase> {};

TEST_P(QuitDuringAnIsdnSession, AsksAndYesAborts) {
  const bool yes = GetParam().yes;
  UseLink(0);
  g_bUserAbort = false;
  HeldSession::Instance().Prepare(3, false);
  bool asked_while_running = false;
  bool abort_before_end = !yes;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              EXPECT_TRUE(Enabled(dialog, kQuit));
              Click(dialog, kQuit);
              abort_before_end = g_bUserAbort.load();
              EXPECT_TRUE(dialog.isVisible());
              HeldSession::Instance().Release();
            })
      .When("stillInProgressDialog",
            [&](QWidget& question) {
              EXPECT_EQ(question.windowTitle(), " Warning ! - DBShuttle ZEL Series System");
              asked_while_running = g_bSessionRunning;
              Click(question, yes ? 1 : 2);
            })
      .When("messageBox", [](QWidget& box) { dynamic_cast<QMessageBox&>(box).accept(); });

  dialog_->Run();

  EXPECT_TRUE(asked_while_running);
  EXPECT_EQ(abort_before_end, yes);
  EXPECT_EQ(g_bUserAbort.load(), yes);  // the result page reads and clears it
  EXPECT_EQ(g_nProgramStep, STEP_RESULT);
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitDuringAnIsdnSession,
                         ::testing::Values(QuitAnswerCase{"Yes", true}, QuitAnswerCase{"No", false}),
                         testcases::NameOf<QuitAnswerCase>);

TEST_F(ProgressDialogTest, ASessionEndingWhileTheQuitQuestionIsOpenClosesItAsNo) {
  UseLink(0);
  SeenBoxes boxes;
  bool question_open_at_report = true;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              Click(dialog, kQuit);
            })
      .When("stillInProgressDialog", [](QWidget&) { HeldSession::Instance().Release(); })
      .When("messageBox", [&](QWidget& box) {
        question_open_at_report = dialog_->findChild<QDialog*>("stillInProgressDialog")->isVisible();
        Answer(boxes)(box);
      });

  dialog_->Run();

  EXPECT_FALSE(question_open_at_report);
  EXPECT_THAT(Texts(boxes), ElementsAre(kSuccess));
  EXPECT_FALSE(g_bUserAbort.load());
  EXPECT_EQ(g_nProgramStep, STEP_RESULT);
}

TEST_F(ProgressDialogTest, AYesThatArrivesAfterTheSessionHasEndedIsNoAbort) {
  UseLink(0);
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              Click(dialog, kQuit);
            })
      .When("stillInProgressDialog", [](QWidget&) { HeldSession::Instance().Release(); })
      .When("messageBox", [&](QWidget& box) {
        // The session's end is being reported; the question's Yes comes only now.
        dialog_->findChild<QDialog*>("stillInProgressDialog")->accept();
        dynamic_cast<QMessageBox&>(box).accept();
      });

  dialog_->Run();

  EXPECT_FALSE(g_bUserAbort.load());
  EXPECT_EQ(g_nProgramStep, STEP_RESULT);
}

TEST_F(ProgressDialogTest, ModemStartWithoutAConfiguredModemWarnsAndStartsNothing) {
  UseLink(3);
  SeenBoxes boxes;
  bool start_enabled = false, back_enabled = false;
  ModalDriver driver;
  driver.When("progressDialog", [](QWidget& dialog) { Click(dialog, kStart); })
      .When("modemConfigDialog", [](QWidget& dialog) { Click(dialog, 1); })  // no modem to choose
      .When("modemWarning", Answer(boxes))
      .When("progressDialog", [&](QWidget& dialog) {
        start_enabled = Enabled(dialog, kStart);
        back_enabled = Enabled(dialog, kBack);
        Click(dialog, kQuit);
      });

  dialog_->Run();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Modem Connection Warning");
  EXPECT_EQ(boxes[0].text, "Modem is not configured.\n\nPlease configure your modem before you try to make a modem connection.");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(start_enabled);
  EXPECT_TRUE(back_enabled);
  EXPECT_FALSE(g_bSessionRunning);
  EXPECT_EQ(HeldSession::Instance().Runs(), 0);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

TEST_F(ProgressDialogTest, OnAScreen1024WideTheDialogStandsAtX523) {
  const QSize screen = QGuiApplication::primaryScreen()->size();
  ASSERT_EQ(screen, QSize(1024, 768));
  QPoint at;
  ModalDriver driver;
  driver.When("progressDialog", [&](QWidget& dialog) {
    at = dialog.pos();
    Click(dialog, kQuit);
  });

  dialog_->Run();

  EXPECT_EQ(at, QPoint(523, 184));  // y: half the height less 200
}

// A transfer thread tells the user something (the exchange closed the data connection) and goes
// on at once: the box comes up later on the user-interface thread, and it holds nothing up.
TEST_F(ProgressDialogTest, NotifyFromATransferThreadShowsABoxThatHoldsNothingUp) {
  constexpr char kText[] = "DOV Client Program is terminated. The TCP connection is closed!";
  // The user-interface thread sits in join: a Notify that waited for it would never return.
  std::thread transfer([this, &kText] { dialog_->Notify(kText); });
  transfer.join();

  QPointer<QMessageBox> box;
  ASSERT_TRUE(WaitUntil([&] {
    box = dialog_->findChild<QMessageBox*>("notice");
    return box != nullptr && box->isVisible();
  }));
  EXPECT_EQ(box->text(), kText);
  EXPECT_EQ(box->windowTitle(), "DBShuttleZEL");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(WaitUntil([&] { return box.isNull(); })) << "an answered box is deleted";
}

// The vendor library tells of a pulled-out device from a thread of its own: the call returns at
// once, and the flag is set later on the user-interface thread, as the window message was.
TEST_F(ProgressDialogTest, UsbRemovalFromAnotherThreadSetsTheFlagOnTheUserInterfaceThread) {
  g_bUsbRemoved = false;
  // The user-interface thread sits in join: a call that waited for it would never return.
  std::thread library([this] { dialog_->UsbRemoved(); });
  library.join();
  EXPECT_FALSE(g_bUsbRemoved) << "set only when the user-interface thread takes the notice";
  EXPECT_TRUE(WaitUntil([] { return g_bUsbRemoved.load(); }));
}

}  // namespace progress_dialog_test
}  // namespace frontend_test
