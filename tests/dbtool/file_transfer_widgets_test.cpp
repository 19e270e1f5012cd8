// The file-transferring dialog and its text progress bar: the percentage the bar draws (also for
// blocks beyond 32-bit arithmetic and for an empty range), its inverse colours under the filled
// part, no redraw for a position asked again; the dialog's fields, and a transfer that cannot start,
// which leaves the dialog open until the user cancels it; swlift's wait cursor during a cancel.
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "engine/zmodem/transfer_request.h"
#include "engine/ui/file_transfer_dialog.h"
#include "engine/ui/text_progress_bar.h"
#include "front_end_fixture.h"
#include "links/zmodem_link.h"
#include "platform/program_variant.h"

namespace frontend_test {
namespace file_transfer_widgets_test {

class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

class FileTransferWidgetsTest : public FrontEndTest {};

TEST_F(FileTransferWidgetsTest, BarShowsThePercentageOfItsRange) {
  struct Case {
    std::int64_t range;
    std::vector<std::int64_t> positions;  // asked in order
    const char* text;
  };
  const Case cases[] = {
      {1000, {250}, "25%"},
      {1000, {250, 1500}, "100%"},
      {1000, {1500, 999}, "99%"},
      {3, {1}, "33%"},
      {5'000'000'000, {2'500'000'000}, "50%"},  // beyond 32-bit products
      {4'000'000'000, {3'999'999'999}, "99%"},
      {4'000'000'000, {7'000'000'000}, "100%"},
      {0, {5}, "0%"},  // an empty range
      {0, {}, "0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range << " / " << testing::PrintToString(c.positions));
    TextProgressBar bar;
    bar.SetRange(c.range);
    for (const std::int64_t position : c.positions) bar.SetPos(position);

    EXPECT_EQ(bar.Text(), c.text);
  }
}

TEST_F(FileTransferWidgetsTest, SetRangeShowsZeroAtOnceWhateverThePositionWas) {
  TextProgressBar bar;
  bar.SetRange(1000);
  bar.SetPos(800);
  ASSERT_EQ(bar.Text(), "80%");

  bar.SetRange(2000);

  EXPECT_EQ(bar.Text(), "0%");
}

TEST_F(FileTransferWidgetsTest, BarDrawsTheFilledPartInInverseColours) {
  TextProgressBar bar;
  bar.resize(200, 24);
  bar.SetRange(1000);
  const QColor window = bar.palette().color(QPalette::Base);
  const QColor text = bar.palette().color(QPalette::Text);
  ASSERT_NE(window, text);
  struct Case {
    std::int64_t position;
    QColor at_left, at_right;  // near the edges, away from the centred text
  };
  for (const Case& c : {Case{250, text, window}, Case{1500, text, text}, Case{0, window, window}}) {
    SCOPED_TRACE(c.position);
    bar.SetPos(c.position);

    const QImage image = bar.grab().toImage();

    EXPECT_EQ(image.pixelColor(5, 1), c.at_left);
    EXPECT_EQ(image.pixelColor(45, 22), c.at_left);  // inside the left quarter
    EXPECT_EQ(image.pixelColor(195, 1), c.at_right);
  }
}

TEST_F(FileTransferWidgetsTest, AskingTheSamePositionAgainDrawsNothing) {
  TextProgressBar bar;
  bar.resize(200, 24);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  PaintCounter counter;
  bar.installEventFilter(&counter);
  bar.SetRange(1000);
  bar.SetPos(1500);
  const int paints = counter.paints;
  ASSERT_GT(paints, 0);

  bar.SetPos(1500);
  EXPECT_EQ(counter.paints, paints);

  bar.SetPos(999);
  EXPECT_GT(counter.paints, paints);
  EXPECT_EQ(bar.Text(), "99%");
}

TEST_F(FileTransferWidgetsTest, DialogShowsTheLayoutsFieldsAndHidesTheUnusedOnes) {
  CFileTransferDlg dialog(TransferRequest{});

  EXPECT_EQ(dialog.windowTitle(), " File Transferring - DBShuttle ZEL Series System");
  struct Field {
    int id;
    const char* text;
    bool shown;
  };
  const Field fields[] = {
      {1000, "", true},          {1265, "", true},        {1002, "", true},          {1012, "0 byte", true},
      {1272, "In Construction...", true}, {1005, "0 Bytes", false}, {1007, "0", true}, {1006, "0 Bytes", false},
      {1011, "0", false},        {1009, "0 seconds", true}, {1010, "0 seconds", true},
  };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.id);
    EXPECT_EQ(TextOf(dialog, field.id), field.text);
    EXPECT_EQ(ControlOf(dialog, field.id).isVisibleTo(&dialog), field.shown);
  }
  EXPECT_TRUE(ControlOf(dialog, 1016).isVisibleTo(&dialog));  // the text progress bar
  EXPECT_TRUE(ControlOf(dialog, 100).isVisibleTo(&dialog));   // the banner
}

TEST_F(FileTransferWidgetsTest, ATransferThatCannotStartWaitsForCancelAndEndsWithoutSuccess) {
  struct Case {
    TransferDirection direction;
    const char* protocol;
    bool wait_for_a_tick;
  };
  for (const Case c : {Case{TransferDirection::kSend, "Send ZMODEM32", true},
                       Case{TransferDirection::kReceive, "Receive ZMODEM32", false}}) {
    SCOPED_TRACE(c.protocol);
    TransferRequest request;
    request.direction = c.direction;
    request.path = (dir_ / "site.usr").string();
    CFileTransferDlg dialog(request);
    bool failed_start_shown = false, open_before_cancel = false, ticked = true;
    ModalDriver driver;
    driver.When("fileTransferDialog", [&](QWidget& shown) {
      failed_start_shown = WaitUntil([&] { return TextOf(shown, 1272) == "Error in Initializing..."; });
      EXPECT_EQ(TextOf(shown, 1000), c.protocol);
      // The first tick, a second after opening, shows no time elapsed yet.
      if (c.wait_for_a_tick) ticked = WaitUntil([&] { return TextOf(shown, 1009) == "00:00.00"; }, 3s);
      open_before_cancel = shown.isVisible();
      Click(shown, 2);
    });

    const TransferResult result = dialog.Run();

    EXPECT_TRUE(failed_start_shown);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(open_before_cancel);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_NE(result.result_code, kTransferOk);
  }
}

// A line on which nothing ever arrives; it notes the cursor shown while the cancel's abort sequence
// is written (on the GUI thread, once the transfer thread has ended).
class SilentLine final : public ZmodemLink {
 public:
  bool Write(std::span<const std::uint8_t> /*bytes*/) override {
    if (QThread::currentThread() == qApp->thread() && !cursor_at_abort) {
      const QCursor* cursor = QGuiApplication::overrideCursor();
      cursor_at_abort = cursor != nullptr ? std::optional(cursor->shape()) : std::optional<Qt::CursorShape>(Qt::ArrowCursor);
      override_at_abort = cursor != nullptr;
    }
    return true;
  }
  int Read(std::span<std::uint8_t> /*buffer*/) override { return 0; }
  bool WaitReadable(std::chrono::nanoseconds timeout) override {
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(timeout, 5ms));
    return false;
  }
  int Available() override { return 0; }
  int ReadPolls() const override { return 700; }
  bool IsLinkDown() override { return false; }
  void ClearRx() override {}
  void ClearTx() override {}

  std::optional<Qt::CursorShape> cursor_at_abort;
  bool override_at_abort = false;
};

TEST_F(FileTransferWidgetsTest, CancelShowsTheWaitCursorInSwliftAndRestoresIt) {
  struct Case {
    const platform::ProgramVariant* variant;
    bool wait_cursor;
  };
  for (const Case c : {Case{&platform::kDbferryVariant, false}, Case{&platform::kSwliftVariant, true}}) {
    SCOPED_TRACE(c.variant->program);
    const platform::ScopedProgramVariant program(*c.variant);
    const std::filesystem::path image = dir_ / "30A1.BIN";
    std::ofstream(image) << "ESTFBINR";
    SilentLine line;
    TransferRequest request;
    request.direction = TransferDirection::kSend;
    request.path = image.string();
    request.link = &line;
    CFileTransferDlg dialog(request);
    ModalDriver driver;
    driver.When("fileTransferDialog", [&](QWidget& shown) {
      // The sender waits for the receiver's first answer, which never comes.
      EXPECT_TRUE(WaitUntil([&] { return TextOf(shown, 1272) == "  Sending ZRQINIT..."; }));
      Click(shown, 2);
    });

    (void)dialog.Run();

    ASSERT_TRUE(line.cursor_at_abort.has_value()) << "the abort sequence was written";
    EXPECT_EQ(line.override_at_abort, c.wait_cursor);
    if (c.wait_cursor) {
      EXPECT_EQ(*line.cursor_at_abort, Qt::WaitCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor as it was before";
  }
}

}  // namespace file_transfer_widgets_test
}  // namespace frontend_test
