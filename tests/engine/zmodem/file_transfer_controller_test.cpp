// The file-transferring dialog without its widgets: what its controls show before and during a
// transfer, the elapsed time, the progress bar's percentage, and Cancel with what it puts on the
// line.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/transfer/file_transfer_controller.h"
#include "zmodem_line_fixture.h"

namespace file_transfer_controller_test {

using zpeer::Bytes;

TransferRequest Unlinked(TransferDirection direction) {
  TransferRequest request;
  request.direction = direction;
  request.path = "/nonexistent/site.usr";
  request.block_size = 100;
  return request;
}

TEST(FileTransferController, ControlsShowTheLayoutsTextsBeforeTheTransferWrites) {
  const FileTransferController controller(Unlinked(TransferDirection::kSend));
  const std::vector<std::pair<TransferControl, const char*>> expected = {
      {kControlProtocol, ""},          {kControlFileName, ""},        {kControlFileSize, ""},
      {kControlTransmitted, "0 byte"}, {kControlStatus, "In Construction..."},
      {kControlTried, "0 Bytes"},      {kControlCps, "0"},            {kControlPacketLength, "0 Bytes"},
      {kControlRetries, "0"},          {kControlElapsed, "0 seconds"}, {kControlEstimated, "0 seconds"},
  };
  for (const auto& [control, text] : expected) {
    SCOPED_TRACE(control);
    EXPECT_EQ(controller.Text(control), text);
  }
  EXPECT_EQ(controller.ProgressRange(), 100);
  EXPECT_EQ(controller.ProgressPosition(), 0);
}

TEST(FileTransferController, ElapsedTimeShowsTheCountBeforeEachTick) {
  FileTransferController controller(Unlinked(TransferDirection::kSend));
  controller.Tick();
  EXPECT_EQ(controller.Text(kControlElapsed), "00:00.00");
  for (int tick = 2; tick <= 60; ++tick) controller.Tick();
  EXPECT_EQ(controller.Text(kControlElapsed), "00:00.59");
  for (int tick = 61; tick <= 3601; ++tick) controller.Tick();  // a count of 3600 before this tick
  EXPECT_EQ(controller.Text(kControlElapsed), "01:00.00");

  const std::vector<std::pair<long, const char*>> texts = {{0, "00:00.00"}, {59, "00:00.59"}, {3725, "01:02.05"},
                                                          {86399, "23:59.59"}};
  for (const auto& [seconds, text] : texts) EXPECT_EQ(FileTransferController::ElapsedText(seconds), text);
}

TEST(FileTransferController, PercentOfTheBar) {
  struct Case {
    std::int64_t range;
    std::int64_t position;
    int percent;
  };
  const std::vector<Case> cases = {
      {1000, 250, 25}, {1000, 1500, 100}, {1000, 999, 99}, {3, 1, 33}, {0, 0, 0}, {0, 50, 0},
      {100, -5, 0},    {3'000'000'000LL, 1'500'000'000LL, 50}, {40'000'000, 39'999'999, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " of " << c.range);
    EXPECT_EQ(FileTransferController::PercentOf(c.position, c.range), c.percent);
  }
}

TEST(FileTransferController, BarPositionIsClampedAndARangeStartsAtZero) {
  FileTransferController controller(Unlinked(TransferDirection::kSend));
  int changes = 0;
  controller.SetChangeListener([&] { ++changes; });
  controller.SetProgressRange(1000);
  controller.SetProgressPos(250);
  EXPECT_EQ(controller.ProgressPercent(), 25);
  const int after_250 = changes;
  controller.SetProgressPos(250);
  EXPECT_EQ(changes, after_250) << "the same position again changes nothing";
  controller.SetProgressPos(1500);
  EXPECT_EQ(controller.ProgressPosition(), 1000);
  EXPECT_EQ(controller.ProgressPercent(), 100);
  controller.SetProgressPos(999);
  EXPECT_EQ(controller.ProgressPercent(), 99);
  controller.SetProgressRange(3);
  EXPECT_EQ(controller.ProgressPosition(), 0);
  EXPECT_EQ(controller.ProgressPercent(), 0);
  controller.SetProgressPos(1);
  EXPECT_EQ(controller.ProgressPercent(), 33);
  controller.SetProgressRange(0);
  EXPECT_EQ(controller.ProgressPercent(), 0);
}

// The counting controls come as numbers and read as the texts the dialog always showed; one
// publication with its status line is one change for the dialog to redraw.
TEST(FileTransferController, CountingControlsReadTheirNumbersAsTexts) {
  FileTransferController controller(Unlinked(TransferDirection::kSend));
  int changes = 0;
  controller.SetChangeListener([&] { ++changes; });
  controller.SetProgressRange(5000);
  TransferProgress progress;
  progress.shown = TransferProgress::kTried | TransferProgress::kPacketLength | TransferProgress::kTransmitted |
                   TransferProgress::kEstimated | TransferProgress::kRetries | TransferProgress::kFileSize;
  progress.file_size = 9999999999L;
  progress.tried = 4096;
  progress.packet_length = 1024;
  progress.cps = 777;  // not shown: the layout's text stays
  progress.transmitted = 3072;
  progress.moves_bar = true;
  progress.estimate_bytes = 10000;
  progress.estimate_total = 3725L * 1001;
  progress.estimate_seconds = 9;
  progress.retries_current = 10;
  progress.retries_total = 17;
  const int before = changes;
  controller.SetProgress(progress, "  Send Sub Packet #3 (ZCRCG) : 2048...");
  EXPECT_EQ(changes, before + 1) << "one change for the numbers and the status line";

  const std::vector<std::pair<TransferControl, const char*>> expected = {
      {kControlFileSize, "9999999999 bytes"}, {kControlTried, "4096 bytes"},       {kControlPacketLength, "1024 bytes"},
      {kControlCps, "0"},                     {kControlTransmitted, "3072 bytes"}, {kControlEstimated, "01:02.05"},
      {kControlRetries, "10/17"},             {kControlStatus, "  Send Sub Packet #3 (ZCRCG) : 2048..."},
      {kControlElapsed, "0 seconds"},
  };
  for (const auto& [control, text] : expected) {
    SCOPED_TRACE(control);
    EXPECT_EQ(controller.Text(control), text);
  }
  EXPECT_EQ(controller.ProgressPosition(), 3072);

  // Without a status line the status stays; a text set later is what its control shows.
  progress.shown |= TransferProgress::kCps;
  progress.moves_bar = false;
  controller.SetProgressRange(6000);
  controller.SetProgress(progress, "");
  EXPECT_EQ(controller.Text(kControlCps), "777 CPS");
  EXPECT_EQ(controller.Text(kControlStatus), "  Send Sub Packet #3 (ZCRCG) : 2048...");
  EXPECT_EQ(controller.ProgressPosition(), 0) << "numbers that do not move the bar leave it where the new range put it";
  controller.SetText(kControlCps, "5760 CPS");
  EXPECT_EQ(controller.Text(kControlCps), "5760 CPS");
}

TEST(FileTransferController, StartWithoutALinkStartsNothingAndCancelSendsNothing) {
  for (const TransferDirection direction : {TransferDirection::kSend, TransferDirection::kReceive}) {
    SCOPED_TRACE(direction == TransferDirection::kSend ? "send" : "receive");
    FileTransferController controller(Unlinked(direction));
    controller.Start();
    EXPECT_EQ(controller.Text(kControlProtocol),
              direction == TransferDirection::kSend ? "Send ZMODEM32" : "Receive ZMODEM32");
    EXPECT_EQ(controller.Text(kControlStatus), "Error in Initializing...");
    EXPECT_FALSE(controller.WaitFinished(std::chrono::milliseconds(50))) << "no thread runs to end the dialog";
    EXPECT_TRUE(controller.Cancel());
    EXPECT_TRUE(controller.Finished());
    EXPECT_EQ(controller.Result().result_code, kTransferGaveUp);
  }
}

// The headless runner has no user to press Cancel: a transfer that cannot start must still end.
// KNOWN BUG (fails until mended): RunTransferHeadless (file_transfer_controller.cpp) waits in a loop
// for the end of the transfer thread, but a request without a link starts none, so
// the loop ticks for ever. The runner is run in a child process so that the hang cannot stop the
// suite.
TEST(FileTransferController, HeadlessRunWithoutALinkEndsWithAFailure) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TransferResult result;
    const int code = RunTransferHeadless(Unlinked(TransferDirection::kSend), result);
    ::_exit(code == kTransferGaveUp && result.result_code == kTransferGaveUp ? 0 : 1);
  }
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
    FAIL() << "RunTransferHeadless did not return within 5 s for a request without a link";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- Cancel with a line ---

class FileTransferCancelTest : public ZmodemLineTest {
 protected:
  void SetUp() override {
    ZmodemLineTest::SetUp();
    OpenPtyLine();
    block_ = dir_ / "site.usr";
    WriteFile(block_, Pattern(4096));
  }
  std::filesystem::path block_;
};

TEST_F(FileTransferCancelTest, CancelOfASendJoinsTheThreadThenSendsZcanTwiceAndTenCans) {
  FileTransferController controller(Request(TransferDirection::kSend, block_, 0, 4096));
  controller.Start();
  const auto first = peer_->NextHeader();
  ASSERT_TRUE(first && first->IsHeader(zpeer::kZrqinit));

  EXPECT_TRUE(controller.Cancel());
  EXPECT_TRUE(controller.Finished());
  EXPECT_EQ(controller.Result().result_code, kTransferGaveUp);

  const Bytes after = peer_->DrainUntilQuiet(std::chrono::milliseconds(300));
  // The XON that ends the ZRQINIT header, then two cancels of five CAN bytes and ten more: twenty
  // CAN bytes, the last thing on the line.
  EXPECT_EQ(after, zpeer::Concat({Bytes{zpeer::kXon}, Bytes(20, zpeer::kCan)}));
  EXPECT_EQ(CountTrace("  Send ZCAN..."), 2);
  EXPECT_EQ(CountTrace("  Send ZABORT..."), 0);
}

TEST_F(FileTransferCancelTest, CancelOfAReceiveSendsZabortAndTenCans) {
  FileTransferController controller(Request(TransferDirection::kReceive, block_, 0, 4096));
  controller.Start();
  // The receiver offers nothing until the sender's ZRQINIT; give its thread time to be waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(controller.Cancel());
  EXPECT_TRUE(controller.Finished());
  EXPECT_EQ(controller.Result().result_code, kTransferGaveUp);

  const Bytes after = peer_->DrainUntilQuiet(std::chrono::milliseconds(300));
  EXPECT_EQ(after, zpeer::Concat({zpeer::HexHeader(zpeer::kZabort), Bytes(10, zpeer::kCan)}));
  EXPECT_EQ(CountTrace("  Send ZABORT..."), 1);
}

TEST_F(FileTransferCancelTest, CancelOnAModemLinkWithTheCallDownIsNotTaken) {
  platform::SetProtocolSpeedUp(20);
  call_connected_ = false;
  FileTransferController controller(Request(TransferDirection::kSend, block_, 0, 4096, LINK_MODEM));
  controller.Start();
  EXPECT_FALSE(controller.Cancel());
  // The transfer finds the link down at its first time-out and ends the dialog itself.
  ASSERT_TRUE(controller.WaitFinished(std::chrono::minutes(2)));
  EXPECT_EQ(controller.Result().result_code, kTransferLinkLost);
  EXPECT_TRUE(Traced("  Disconnected"));
  EXPECT_TRUE(peer_->DrainUntilQuiet(std::chrono::milliseconds(200)).empty()) << "nothing goes out while the call is down";
}

}  // namespace file_transfer_controller_test
