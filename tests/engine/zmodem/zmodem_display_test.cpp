// The transfer's progress as the dialog's controls show it: status texts (also traced), sizes,
// CPS, estimated time, retries and the progress bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "engine/zmodem/zmodem_display.h"
#include "engine/zmodem/zmodem_state.h"
#include "fake_zmodem_link.h"

namespace {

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

}  // namespace
