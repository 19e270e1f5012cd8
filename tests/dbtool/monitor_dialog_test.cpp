// The monitor: the banner, status lines as the progress dialog hands them over (progress dots
// continue the current line, a burst of lines arrives whole and in order), lines written while it
// is closed during a session, its keys and its place on the screen.
#include <QGuiApplication>
#include <QScreen>
#include <thread>

#include "dbtool/dbferry_pages.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/wizard_state.h"
#include "front_end_fixture.h"
#include "logging/status_lines.h"

namespace frontend_test {
namespace monitor_dialog_test {

const QString kBanner =
    " \n"
    "               ===============================\n"
    "                     Monitor dialog \n"
    "               ===============================\n";

class MonitorDialogTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    progress_ = std::make_unique<CProgressInfoDlg>(HeldSession::Entries(), ReportDatabaseSuccess);
  }

  void TearDown() override {
    progress_.reset();
    FrontEndTest::TearDown();
  }

  CMonitorDlg& Monitor() { return progress_->Monitor(); }

  // What the monitor window shows once the lines handed over so far are drawn.
  QString Shown() {
    QCoreApplication::processEvents();
    return TextOf(Monitor(), 1029);
  }

  std::unique_ptr<CProgressInfoDlg> progress_;
};

TEST_F(MonitorDialogTest, OpeningWhileNoSessionRunsShowsTheBannerBesideTheProgressDialog) {
  Monitor().Open();

  EXPECT_TRUE(Monitor().isVisible());
  EXPECT_EQ(Shown(), kBanner);
  EXPECT_EQ(Monitor().windowTitle(), " Monitor Trace - DBShuttle ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb");
  ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1024, 768));
  EXPECT_EQ(Monitor().pos(), QPoint(10, 134));
}

TEST_F(MonitorDialogTest, ProgressDotsContinueTheCurrentLine) {
  Monitor().Open();

  for (const char* line : {"Waiting for the prompt", "....", ".", "Waiting for the prompt...Success", "Negotiating"}) {
    AddStatusLine(line);
  }

  EXPECT_EQ(Shown(), kBanner + "Waiting for the prompt\n.....Waiting for the prompt...Success\nNegotiating\n");
}

TEST_F(MonitorDialogTest, ABurstOfLinesBeforeTheMonitorDrawsArrivesWholeAndInOrder) {
  Monitor().Open();
  QString expected = kBanner;
  for (int i = 1; i <= 75; ++i) expected += QStringLiteral("line %1\n").arg(i);

  // Written on another thread while this one draws nothing: far more lines than the ring holds.
  std::thread writer([] {
    for (int i = 1; i <= 75; ++i) AddStatusLine("line " + std::to_string(i));
  });
  writer.join();

  EXPECT_EQ(Shown(), expected);
}

TEST_F(MonitorDialogTest, LinesWrittenWhileClosedDuringASessionAppearWhenItOpensAgain) {
  Monitor().Open();
  g_bSessionRunning = true;
  AddStatusLine("one");
  AddStatusLine("two");
  Click(Monitor(), 2);  // Cancel
  ASSERT_FALSE(Monitor().isVisible());

  AddStatusLine("three");
  AddStatusLine("four");
  AddStatusLine("five");
  Monitor().Open();

  EXPECT_EQ(Shown(), kBanner + "one\ntwo\nthree\nfour\nfive\n");

  // Opened again once no session runs, it starts from the banner.
  g_bSessionRunning = false;
  Monitor().reject();
  Monitor().Open();
  EXPECT_EQ(Shown(), kBanner);
}

TEST_F(MonitorDialogTest, EnterDoesNotCloseTheMonitorEscDoes) {
  Monitor().Open();
  QCoreApplication::processEvents();

  Press(Monitor(), Qt::Key_Return);
  EXPECT_TRUE(Monitor().isVisible());
  Press(Monitor(), Qt::Key_Enter);
  EXPECT_TRUE(Monitor().isVisible());

  Press(Monitor(), Qt::Key_Escape);
  EXPECT_FALSE(Monitor().isVisible());
}

}  // namespace monitor_dialog_test
}  // namespace frontend_test
