// How the windows look to the technician: every window at least as wide as its title bar needs,
// values and paths shown whole, the file-transferring window still while its values change, the
// monitor beside the progress dialog (never under it) and usable while the progress dialog runs,
// and where a window goes when it must stay clear of another.
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>

#include "dbtool/dbferry_pages.h"
#include "frontend/about_dialog.h"
#include "frontend/again_dialog.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/still_in_progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "frontend/window_placement.h"
#include "frontend/wizard_state.h"
#include "engine/session/session_state.h"
#include "engine/zmodem/transfer_request.h"
#include "engine/ui/file_transfer_dialog.h"
#include "engine/ui/window_caption.h"
#include "dbferry_windows.h"
#include "front_end_fixture.h"
#include "logging/status_lines.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace window_layout_test {

// True when the field shows its whole text: moving the cursor from the first to the last letter
// scrolls nothing, so the cursor travels the text's full width.
bool ShowsWholeText(QLineEdit& field) {
  field.setCursorPosition(0);
  const int start = field.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  field.setCursorPosition(static_cast<int>(field.text().size()));
  const int end = field.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  field.setCursorPosition(0);
  return end - start >= field.fontMetrics().horizontalAdvance(field.text()) - 1;
}

// Notes whether a window is blocked by a modal one (Qt tells each window as it happens).
class BlockWatch : public QObject {
 public:
  bool blocked = false;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::WindowBlocked) blocked = true;
    if (event->type() == QEvent::WindowUnblocked) blocked = false;
    return false;
  }
};

class WindowLayoutTest : public FrontEndTest {};

TEST_F(WindowLayoutTest, EveryWindowIsAtLeastAsWideAsItsTitleNeeds) {
  CheckEachShownWindow(EveryDbferryWindow(), [&](QWidget& window) {
    EXPECT_GE(window.frameGeometry().width(), CaptionWidth(window.windowTitle()));
    EXPECT_GE(window.minimumSizeHint().width(), CaptionWidth(window.windowTitle()));
  });
}

TEST_F(WindowLayoutTest, TheTransferWindowKeepsItsGeometryWhileValuesGrowFromSmallToLarge) {
  TransferRequest request;
  request.path = "/home/site/exchange.usr";
  CFileTransferDlg dialog(request);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const int ids[] = {100, 2, 1000, 1265, 1002, 1016, 1012, 1272, 1007, 1009, 1010};
  auto geometry = [&] {
    QCoreApplication::processEvents();
    std::vector<QRect> rects{dialog.geometry()};
    for (const int id : ids) rects.push_back(ControlOf(dialog, id).geometry());
    return rects;
  };
  FileTransferController& shown = dialog.Controller();
  const std::vector<QRect> before = geometry();

  struct Step {
    const char* size;
    const char* transmitted;
    const char* cps;
    const char* time;
    const char* status;
  };
  for (const Step& step : {Step{"1 bytes", "0 bytes", "0 CPS", "00:00.00", "  Send ZFILE..."},
                           Step{"4294967295 bytes", "4294967295 bytes", "1234567890 CPS", "99:59.59",
                                "  Sub Packet #4194304 received (ZCRCG) : 4294966272(size:1024)..."}}) {
    SCOPED_TRACE(step.size);
    shown.SetText(kControlProtocol, "DB downloading through SERIAL Port");
    shown.SetText(kControlFileName, request.path);
    shown.SetText(kControlFileSize, step.size);
    shown.SetText(kControlTransmitted, step.transmitted);
    shown.SetText(kControlCps, step.cps);
    shown.SetText(kControlElapsed, step.time);
    shown.SetText(kControlEstimated, step.time);
    shown.SetText(kControlStatus, step.status);

    EXPECT_EQ(geometry(), before);
    // Every value fits its place whole.
    for (const int id : {1000, 1265, 1002, 1012, 1272, 1007, 1009, 1010}) {
      auto& value = Control<QLabel>(dialog, id);
      EXPECT_LE(value.fontMetrics().horizontalAdvance(value.text()), value.width()) << id;
    }
  }
  // Cancel stands at the top right, above the fields.
  auto in_dialog = [&](int id) {
    const QWidget& control = ControlOf(dialog, id);
    return QRect(control.mapTo(&dialog, QPoint(0, 0)), control.size());
  };
  const QRect cancel = in_dialog(2);
  EXPECT_LT(cancel.bottom(), in_dialog(1000).top());
  EXPECT_GT(cancel.left(), in_dialog(100).right());
  EXPECT_GE(cancel.right(), dialog.width() - 20);
}

TEST_F(WindowLayoutTest, PathFieldsShowTheWholePathAndHoldItAsTooltip) {
  const QString path = "/home/technician/sites/north-district/exchange-0042/backups/2026-12-17/EXCHANGE.USR";
  profile_.Write(settings::kDbFileName, path.toStdString());
  profile_.Write(settings::kConnectionType, settings::kConnectionSerial);
  CUserInfoDlg page([] {});
  ModalDriver driver;
  bool whole = false;
  QString tooltip;
  driver.When("userInfoDialog", [&](QWidget& dialog) {
    auto& field = Control<QLineEdit>(dialog, 1002);
    whole = ShowsWholeText(field);
    tooltip = field.toolTip();
    Click(dialog, 2);
  });
  page.Run();
  EXPECT_TRUE(whole);
  EXPECT_EQ(tooltip, path);

  g_strDBFilePath = path.toStdString();
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  driver.When("progressDialog", [&](QWidget& dialog) {
    whole = ShowsWholeText(Control<QLineEdit>(dialog, 1265));
    Click(dialog, 1020);
  });
  progress.Run();
  EXPECT_TRUE(whole);
}

TEST_F(WindowLayoutTest, TheMonitorStandsBesideTheProgressDialogAndItsCancelWorksWhileThatRuns) {
  profile_.Write(settings::kConnectionType, settings::kConnectionSerial);
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  CMonitorDlg& monitor = progress.Monitor();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QRect progress_frame, monitor_frame, cancel;
  bool closed_by_click = false, blocked = true;
  BlockWatch watch;
  monitor.installEventFilter(&watch);
  ModalDriver driver;
  driver.When("progressDialog", [&](QWidget& dialog) {
    blocked = watch.blocked;
    progress_frame = dialog.frameGeometry();
    monitor_frame = monitor.frameGeometry();
    QWidget& button = ControlOf(monitor, 2);
    cancel = QRect(button.mapToGlobal(QPoint(0, 0)), button.size());
    QTest::mouseClick(&button, Qt::LeftButton);
    closed_by_click = !monitor.isVisible();
    Click(dialog, 1020);
  });

  progress.Run();

  EXPECT_EQ(progress_frame.topLeft(), QPoint(523, 184));  // the progress dialog keeps its place
  EXPECT_TRUE(screen.contains(monitor_frame)) << monitor_frame.x() << "," << monitor_frame.y();
  EXPECT_TRUE(screen.contains(progress_frame));
  EXPECT_FALSE(cancel.intersects(progress_frame));
  EXPECT_FALSE(blocked);
  EXPECT_TRUE(closed_by_click);
}

TEST_F(WindowLayoutTest, TheMonitorStaysUsableWhileATransferWindowIsOpen) {
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  CMonitorDlg& monitor = progress.Monitor();
  monitor.Open();
  BlockWatch watch;
  monitor.installEventFilter(&watch);
  TransferRequest request;
  request.path = (dir_ / "site.usr").string();
  CFileTransferDlg transfer(request, &progress);
  bool blocked = true;
  ModalDriver driver;
  driver.When("fileTransferDialog", [&](QWidget& dialog) {
    blocked = watch.blocked;
    Click(dialog, 2);
  });

  (void)transfer.Run();

  EXPECT_FALSE(blocked);
}

TEST_F(WindowLayoutTest, APlaceClearOfAnotherWindowOnScreensLargeAndSmall) {
  struct Case {
    QRect wanted, other, screen;
    QPoint expected;
  };
  const Case cases[] = {
      // Clear of the other: the wanted place.
      {QRect(10, 134, 500, 400), QRect(523, 184, 480, 330), QRect(0, 0, 1024, 768), QPoint(10, 134)},
      // Over it, with room on the left.
      {QRect(500, 290, 600, 420), QRect(1056, 340, 500, 330), QRect(0, 0, 1920, 1080), QPoint(448, 290)},
      // Over it, no room on the left, room on the right.
      {QRect(0, 100, 400, 300), QRect(100, 100, 300, 300), QRect(0, 0, 1200, 800), QPoint(408, 100)},
      // Wanted partly off the screen: moved onto it.
      {QRect(900, 700, 300, 200), QRect(), QRect(0, 0, 1024, 768), QPoint(724, 568)},
      // Too small for both side by side, or above or below: the roomier side, at the bottom edge.
      {QRect(10, 134, 620, 420), QRect(523, 184, 499, 400), QRect(0, 0, 1024, 768), QPoint(0, 348)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wanted.x() << "," << c.wanted.y() << " on " << c.screen.width());
    const QPoint at = PlaceClearOf(c.wanted, c.other, c.screen);
    EXPECT_EQ(at, c.expected);
    EXPECT_TRUE(c.screen.contains(QRect(at, c.wanted.size())));
  }
}

// Two windows too wide to stand side by side: the second one goes where each keeps the other's
// buttons (the monitor's Cancel at its foot, the transfer's Cancel at its top right) in view.
TEST_F(WindowLayoutTest, APlaceThatLeavesBothWindowsButtonsInView) {
  struct Case {
    const char* name;
    QRect wanted, own_buttons, other, other_buttons, screen;
  };
  const Case cases[] = {
      {"room beside it", QRect(550, 160, 500, 420), QRect(410, 10, 80, 28), QRect(56, 150, 480, 420),
       QRect(450, 535, 80, 28), QRect(0, 0, 1280, 800)},
      {"too wide to stand beside it", QRect(550, 160, 700, 420), QRect(610, 10, 80, 28), QRect(56, 150, 600, 420),
       QRect(570, 535, 80, 28), QRect(0, 0, 1280, 800)},
      {"a small screen", QRect(300, 150, 560, 400), QRect(470, 10, 80, 28), QRect(10, 134, 600, 420),
       QRect(520, 520, 80, 28), QRect(0, 0, 1024, 768)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect place(PlaceClearOfButtons(c.wanted, c.own_buttons, c.other, c.other_buttons, c.screen), c.wanted.size());
    EXPECT_TRUE(c.screen.contains(place));
    EXPECT_FALSE(place.intersects(c.other_buttons));
    EXPECT_FALSE(c.other.intersects(c.own_buttons.translated(place.topLeft())));
    // Where the two fit side by side they do not meet at all.
    if (c.wanted.width() + c.other.width() < c.screen.width() - 16) {
      EXPECT_FALSE(place.intersects(c.other));
    }
  }
}

TEST_F(WindowLayoutTest, TheMonitorHasItsRowOfIconsAndItsFootAndOpeningItAgainKeepsItsText) {
  CProgressInfoDlg progress(HeldSession::Entries(), ReportDatabaseSuccess);
  CMonitorDlg& monitor = progress.Monitor();
  monitor.Open();
  QCoreApplication::processEvents();
  auto* icons = monitor.findChild<QWidget*>("monitorIcons");
  auto* foot = monitor.findChild<QLabel*>("monitorFoot");
  ASSERT_NE(icons, nullptr);
  ASSERT_NE(foot, nullptr);
  EXPECT_TRUE(icons->isVisible());
  EXPECT_GE(icons->findChildren<QLabel*>().size(), 2);
  EXPECT_TRUE(foot->isVisible());
  EXPECT_FALSE(foot->text().isEmpty());
  // The icons along the top, the text and Cancel at the foot.
  EXPECT_LT(icons->geometry().bottom(), ControlOf(monitor, 1029).geometry().top());
  EXPECT_GT(foot->geometry().top(), ControlOf(monitor, 1029).geometry().bottom());

  AddStatusLine("Waiting for the prompt");
  QCoreApplication::processEvents();
  const QString shown = TextOf(monitor, 1029);
  monitor.showMinimized();
  QCoreApplication::processEvents();

  monitor.Open();  // the Monitor button while the window is there
  QCoreApplication::processEvents();

  EXPECT_TRUE(monitor.isVisible());
  EXPECT_FALSE(monitor.isMinimized());
  EXPECT_EQ(TextOf(monitor, 1029), shown);
  EXPECT_TRUE(shown.endsWith("Waiting for the prompt\n"));
}

}  // namespace window_layout_test
}  // namespace frontend_test
