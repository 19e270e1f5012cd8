// The transfer's progress as the dialog's controls show it: status texts (also traced), sizes,
// CPS, estimated time, retries and the progress bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/zmodem/zmodem_display.h"
#include "engine/zmodem/zmodem_state.h"
#include "fake_zmodem_link.h"

namespace zmodem_display_test {

class ZmodemDisplayTest : public ::testing::Test {
 protected:
  [[nodiscard]] long CountTraced(const std::string& text) const {
    const auto lines = trace_.Lines();
    return std::count(lines.begin(), lines.end(), text);
  }
  TraceFolder trace_;
  RecordingView view_;
  ZmodemState state_;
  TransferCounters counters_;
  ZmodemDisplay display_{view_, state_, &counters_};
};

TEST_F(ZmodemDisplayTest, RetriesShowBothCountsAndEveryTenthIsTraced) {
  struct Case {
    int current;
    int total;
    const char* shown;
    bool traced;
  };
  const std::vector<Case> cases = {
      {10, 17, "10/17", true}, {0, 3, "0/3", false}, {7, 7, "7/7", false}, {20, 31, "20/31", true}, {11, 11, "11/11", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    display_.ShowRetries(c.current, c.total);
    EXPECT_EQ(view_.Text(kControlRetries), c.shown);
    EXPECT_EQ(counters_.retry_count.load(), c.total);
    EXPECT_EQ(CountTraced(std::string("Retry Count = ") + c.shown), c.traced ? 1 : 0);
  }
}

TEST_F(ZmodemDisplayTest, StatusGoesToTheStatusFieldAndTheTraceUnchanged) {
  display_.ShowStatus("  Send ZFILE...");
  EXPECT_EQ(view_.Text(kControlStatus), "  Send ZFILE...");
  EXPECT_EQ(CountTraced("  Send ZFILE..."), 1);
  // The file name is shown only.
  display_.ShowFileName("/db/site.usr");
  EXPECT_EQ(view_.Text(kControlFileName), "/db/site.usr");
  EXPECT_EQ(CountTraced("/db/site.usr"), 0);
}

TEST_F(ZmodemDisplayTest, SizesAreShownInBytes) {
  display_.ShowFileSize(123456);
  display_.ShowTried(77);
  display_.ShowPacketSize(1024);
  display_.ShowProtocol("DB Uploading through SERIAL Port");
  EXPECT_EQ(view_.Text(kControlFileSize), "123456 bytes");
  EXPECT_EQ(view_.Text(kControlTried), "77 bytes");
  EXPECT_EQ(view_.Text(kControlPacketLength), "1024 bytes");
  EXPECT_EQ(view_.Text(kControlProtocol), "DB Uploading through SERIAL Port");
}

TEST_F(ZmodemDisplayTest, EstimatedTimeOfTheWholeTransfer) {
  // No byte moved yet: the estimate is the total in seconds (rate 0).
  struct Case {
    long total;
    const char* shown;
  };
  const std::vector<Case> cases = {{59, "00:00.59"}, {3725, "01:02.05"}, {60, "00:01.00"}, {3600, "01:00.00"}, {0, "00:00.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    state_.lTotalBytes = c.total;
    state_.lBytesTransferred = 0;
    display_.SetStartTime(std::time(nullptr));
    display_.ShowEstimatedTime();
    EXPECT_EQ(view_.Text(kControlEstimated), c.shown);
  }
  // With a rate: 1000 bytes in the first second are 1000 per second, so 59 059 bytes take 59 s.
  EXPECT_EQ(ZmodemDisplay::EstimatedTimeText(1000, 59059, 0), "00:00.59");
  EXPECT_EQ(ZmodemDisplay::EstimatedTimeText(10000, 3725L * 1001, 9), "01:02.05");
}

TEST_F(ZmodemDisplayTest, CpsInTheFirstSecondDividesByOne) {
  EXPECT_EQ(ZmodemDisplay::CpsOf(5000, 0), 5000);
  EXPECT_EQ(ZmodemDisplay::CpsOf(5000, 1), 2500);
  EXPECT_EQ(ZmodemDisplay::CpsOf(5000, 4), 1000);
  state_.lBytesTransferred = 5000;
  std::time_t before = 0;
  std::time_t after = 0;
  do {  // within one second of the system time
    before = std::time(nullptr);
    display_.SetStartTime(before);
    display_.ShowCps();
    after = std::time(nullptr);
  } while (before != after);
  EXPECT_EQ(view_.Text(kControlCps), "5000 CPS");
  EXPECT_EQ(display_.Cps(), 5000);
}

TEST_F(ZmodemDisplayTest, TransmittedMovesTheBarAndShowsTheEstimate) {
  state_.lTotalBytes = 59;
  display_.SetStartTime(std::time(nullptr));
  display_.SetRange(4096);
  display_.ShowTransmitted(1024);
  EXPECT_EQ(view_.range, 4096);
  EXPECT_EQ(view_.position, 1024);
  EXPECT_EQ(view_.Text(kControlTransmitted), "1024 bytes");
  EXPECT_EQ(view_.Text(kControlEstimated), "00:00.59");
}

// Each data sub-packet is one change of the view: its status line (to the status field and, once,
// to the trace) and every counting control, formatted as the dialog always showed them.
TEST_F(ZmodemDisplayTest, EachSubPacketIsOneChangeWithItsStatusLineAndCounts) {
  struct Case {
    const char* name;
    std::function<void(ZmodemDisplay&)> show;
    std::vector<std::string> traced;
    std::vector<std::pair<TransferControl, std::string>> shown;
  };
  const std::vector<Case> cases = {
      {"sent",
       [](ZmodemDisplay& d) { d.ShowSentSubPacket("ZCRCQ", 2048, 1024, 3072); },
       {"  Send Sub Packet #3 (ZCRCQ) : 2048..."},
       {{kControlStatus, "  Send Sub Packet #3 (ZCRCQ) : 2048..."}, {kControlPacketLength, "1024 bytes"},
        {kControlTried, "5000 bytes"}, {kControlCps, "5000 CPS"}, {kControlTransmitted, "3072 bytes"},
        {kControlEstimated, "00:00.19"}}},
      {"last sent",
       [](ZmodemDisplay& d) { d.ShowLastSentSubPacket(7, 100007); },
       {"  Send Sub Packet #3 (Last)...", "  Send ZEOF..."},
       {{kControlStatus, "  Send ZEOF..."}, {kControlPacketLength, "7 bytes"}, {kControlTried, "5000 bytes"},
        {kControlCps, ""}, {kControlTransmitted, "100007 bytes"}, {kControlEstimated, "00:00.19"}}},
      {"received",
       [](ZmodemDisplay& d) { d.ShowReceivedSubPacket("ZCRCW", 9999999999L, 12, 2147483647L); },
       {"  Sub Packet #3 received (ZCRCW) : 9999999999(size:12)..."},
       {{kControlStatus, "  Sub Packet #3 received (ZCRCW) : 9999999999(size:12)..."}, {kControlPacketLength, "12 bytes"},
        {kControlTried, "5000 bytes"}, {kControlCps, "5000 CPS"}, {kControlTransmitted, "2147483647 bytes"},
        {kControlEstimated, "00:00.19"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.nSubPacketCount = 3;
    state_.lBytesTransferred = 5000;
    state_.lTotalBytes = 100000;
    std::time_t start = 0;
    std::vector<std::string> traced;
    std::optional<RecordingView> view;
    do {  // CPS and the estimate within one second of the start
      const std::size_t lines_before = trace_.Lines().size();
      start = std::time(nullptr);
      view.emplace();
      ZmodemDisplay display(*view, state_);
      display.SetStartTime(start);
      c.show(display);
      const std::vector<std::string> lines = trace_.Lines();
      traced.assign(lines.begin() + static_cast<long>(lines_before), lines.end());
    } while (std::time(nullptr) != start);
    EXPECT_EQ(view->progress_changes, 1) << "one change for the whole sub-packet";
    EXPECT_EQ(view->history.size(), 1u) << "and no text set besides";
    EXPECT_EQ(traced, c.traced);
    // A control the sub-packet does not set keeps what it showed (here: nothing).
    for (const auto& [control, text] : c.shown) EXPECT_EQ(view->Text(control), text) << control;
  }
}

}  // namespace zmodem_display_test
