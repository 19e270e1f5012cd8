// What a technician's 1280 x 800 screen shows of dbferry, on an English and on a Korean desktop:
// the file-transferring window and the monitor leave each other's Cancel in view, the monitor wraps
// long lines, the failure box names the session's reason and leaves an open notice readable, a
// line after progress dots starts a line of its own, and every window and message box is as wide
// as its caption needs. These tests run in a program of their own whose screen is 1280 x 800.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>
#include <memory>

#include "dbtool/dbferry_pages.h"
#include "desktop_locale.h"
#include "engine/session/session_state.h"
#include "engine/ui/file_transfer_dialog.h"
#include "engine/zmodem/transfer_request.h"
#include "dbferry_windows.h"
#include "front_end_fixture.h"
#include "frontend/about_dialog.h"
#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/message_box.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/still_in_progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "logging/status_lines.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace wide_screen_layout_test {

constexpr int kStart = 1012, kQuit = 1020, kCancel = 2;
constexpr char kFailure[] = "Fail to up/download DB !\nSee Monitor dialog or trace file";
constexpr char kReason[] =
    "Console password was not accepted : set the right one as Password in section [Console] of "
    "~/.config/ZEL Applications/DBShuttleZEL.ini";

// A control's rectangle on the screen.
QRect OnScreen(const QWidget& control) { return QRect(control.mapToGlobal(QPoint(0, 0)), control.size()); }

class WideScreenLayoutTest : public FrontEndTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1280, 800)) << "run with ZEL_TEST_SCREEN=1280x800";
    desktop_ = std::make_unique<DesktopLocale>(GetParam());
    HeldSession::Instance().Prepare(1, false);
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kConnectionType, settings::kConnectionTcp);
    g_strDBFilePath = "/home/technician/sites/exchange-0042/EXCHANGE.USR";
    g_strRemoteAddress = "10.20.30.40";
  }

  void TearDown() override {
    HeldSession::Instance().Release();
    desktop_.reset();
    FrontEndTest::TearDown();
  }

  static void StartSession(QWidget& dialog) {
    Click(dialog, kStart);
    EXPECT_TRUE(HeldSession::Instance().WaitStarted());
  }

  std::unique_ptr<DesktopLocale> desktop_;
};

TEST_P(WideScreenLayoutTest, TheTransferWindowAndTheMonitorLeaveEachOthersCancelInView) {
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  const CMonitorDlg& monitor = progress.Monitor();
  QRect transfer, transfer_cancel, monitor_frame, monitor_cancel, progress_frame;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              progress_frame = dialog.frameGeometry();
              TransferRequest request;  // no link: the window stays until Cancel
              request.path = g_strDBFilePath;
              TransferResult result;
              (void)progress.RunTransfer(request, result);
              Click(dialog, kQuit);
            })
      .When("fileTransferDialog", [&](QWidget& dialog) {
        transfer = dialog.frameGeometry();
        transfer_cancel = OnScreen(ControlOf(dialog, kCancel));
        monitor_frame = monitor.frameGeometry();
        monitor_cancel = OnScreen(ControlOf(monitor, kCancel));
        Click(dialog, kCancel);
      });

  progress.Run();

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(progress_frame.topLeft(), QPoint(664, 200));  // the progress dialog keeps its place
  EXPECT_TRUE(screen.contains(transfer));
  EXPECT_TRUE(screen.contains(monitor_frame));
  EXPECT_FALSE(transfer.intersects(monitor_cancel)) << "the monitor's Cancel is covered";
  EXPECT_FALSE(monitor_frame.intersects(transfer_cancel)) << "the transfer's Cancel is covered";
}

TEST_P(WideScreenLayoutTest, TheMonitorWrapsALongLineInsteadOfScrollingSideways) {
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  CMonitorDlg& monitor = progress.Monitor();
  monitor.Open();
  AddStatusLine("..Password and ENTER were send");
  AddStatusLineOnOwnLine(std::string("..") + kReason);
  AddStatusLine("Accessing system...Fail");
  auto& edit = Control<QPlainTextEdit>(monitor, 1029);
  ASSERT_TRUE(WaitUntil([&] { return edit.toPlainText().endsWith("Accessing system...Fail\n"); }));
  QCoreApplication::processEvents();

  // The reason stands on a line of its own, between the lines before and after it.
  EXPECT_TRUE(edit.toPlainText().contains(
      QStringLiteral("..Password and ENTER were send\n..%1\nAccessing system...Fail\n").arg(kReason)));
  EXPECT_EQ(edit.horizontalScrollBar()->maximum(), 0);
  const QTextBlock reason = edit.document()->findBlock(static_cast<int>(edit.toPlainText().indexOf(kReason)));
  ASSERT_TRUE(reason.isValid());
  EXPECT_GT(reason.layout()->lineCount(), 1) << "the long line wraps";
  for (int i = 0; i < reason.layout()->lineCount(); ++i) {
    EXPECT_LE(reason.layout()->lineAt(i).naturalTextWidth(), edit.viewport()->width()) << "line " << i;
  }
}

TEST_P(WideScreenLayoutTest, TheFailureBoxNamesTheSessionsReasonUnderTheProgramsText) {
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  QString shown;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              g_strFailureReason.Set(kReason);
              HeldSession::Instance().Release();
            })
      .When("messageBox", [&](QWidget& box) {
        shown = static_cast<QMessageBox&>(box).text();
        static_cast<QMessageBox&>(box).button(QMessageBox::Ok)->click();
      });

  progress.Run();

  EXPECT_EQ(shown, QStringLiteral("%1\n\n%2").arg(kFailure, kReason));
}

TEST_P(WideScreenLayoutTest, ANoticeOfTheSessionAndTheFailureBoxCanBothBeRead) {
  constexpr char kNotice[] = "DOV Client Program is terminated. The TCP connection is closed!";
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  QRect failure_box, notice_box;
  bool notice_shown = false;
  ModalDriver driver;
  driver
      .When("progressDialog",
            [&](QWidget& dialog) {
              StartSession(dialog);
              progress.Notify(kNotice);
              notice_shown = WaitUntil([&] {
                const auto* notice = progress.findChild<QMessageBox*>("notice");
                return notice != nullptr && notice->isVisible();
              });
              HeldSession::Instance().Release();
            })
      .When("messageBox", [&](QWidget& box) {
        failure_box = box.frameGeometry();
        if (const auto* notice = progress.findChild<QMessageBox*>("notice"); notice != nullptr && notice->isVisible()) {
          notice_box = notice->frameGeometry();
        }
        static_cast<QMessageBox&>(box).button(QMessageBox::Ok)->click();
      });

  progress.Run();

  ASSERT_TRUE(notice_shown);
  ASSERT_FALSE(notice_box.isEmpty()) << "the notice stays open under the failure box";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(failure_box));
  EXPECT_TRUE(screen.contains(notice_box));
  EXPECT_FALSE(failure_box.intersects(notice_box));
  for (QMessageBox* notice : progress.findChildren<QMessageBox*>("notice")) notice->close();
}

TEST_P(WideScreenLayoutTest, EveryWindowAndMessageBoxShowsItsCaptionWhole) {
  CheckEachShownWindow(EveryDbferryWindow(), [&](QWidget& window) {
    EXPECT_GE(window.frameGeometry().width(), desktop_->CaptionNeeds(window.windowTitle()));
  });

  // The shortest boxes: a one-word text under the program's title.
  int box_width = 0, box_needs = 0;
  ModalDriver driver;
  driver.When("messageBox", [&](QWidget& box) {
    box_width = box.frameGeometry().width();
    box_needs = desktop_->CaptionNeeds(box.windowTitle());
    static_cast<QMessageBox&>(box).button(QMessageBox::Ok)->click();
  });
  ShowMessage(nullptr, "OK", QMessageBox::Information);
  EXPECT_GE(box_width, box_needs);

  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  progress.Notify("!");
  QPointer<QMessageBox> notice;
  ASSERT_TRUE(WaitUntil([&] {
    notice = progress.findChild<QMessageBox*>("notice");
    return notice != nullptr && notice->isVisible();
  }));
  EXPECT_GE(notice->frameGeometry().width(), desktop_->CaptionNeeds(notice->windowTitle()));
  notice->close();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WideScreenLayoutTest, ::testing::Values(Desktop::kEnglish, Desktop::kKorean),
                         DesktopTestName);

}  // namespace wide_screen_layout_test
}  // namespace frontend_test
