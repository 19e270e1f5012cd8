// Tests of the status lines (the ring of the latest 20, the listener that shows them) and of the
// trace file every line also goes to: its name, its line format in both programs, and that lines
// from many threads arrive whole and in one order.
#include "logging/status_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_bytes.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"
#include "thread_lines.h"

namespace status_lines_test {

namespace fs = std::filesystem;

constexpr platform::TimeOfDay kFixedTime{12, 34, 56, 789};
constexpr const char* kFixedPrefix = "[12:34:56.789]";
constexpr const char* kStamp = "01050907";

// Records what the monitor would be handed. Status lines are serialised, so no lock is needed here;
// a thread sanitizer run of the concurrent test checks that promise.
class RecordingListener : public StatusLineListener {
 public:
  void PostTraceLine(int slot, std::string_view text) override { lines.emplace_back(slot, std::string(text)); }
  std::vector<std::pair<int, std::string>> lines;
};

std::string ReadText(const fs::path& path) { return testfiles::ReadFileText(path); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unterminated last line shows up as such
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every test traces into its own folder with a fixed time of day and starts from an empty ring
// position with no listener; the process-wide state is put back afterwards.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trace_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetTraceLocation(dir_.string(), kStamp);
    SetTraceClock([] { return kFixedTime; });
    SetStatusLineListener(nullptr);
    SetStatusLineIndex(0);
  }

  void TearDown() override {
    SetStatusLineListener(nullptr);
    SetStatusLineIndex(0);
    SetTraceClock(nullptr);
    SetTraceLocation("", "");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  [[nodiscard]] fs::path TracePath() const { return dir_ / (std::string("VUrAzad_trace_") + kStamp + ".txt"); }
  [[nodiscard]] std::vector<std::string> TraceLines() const { return SplitLines(ReadText(TracePath())); }

  fs::path dir_;
};

TEST_F(TraceTest, TraceTurnedOffMakesNoFileAndWritesNoLineUntilTurnedOnAgain) {
  SetTraceEnabled(false);
  EXPECT_TRUE(WriteTrace("unseen"));
  WriteTraceF("unseen %d", 2);
  {
    const TraceBatch batch;
    WriteTrace("unseen in a batch");
  }
  AddStatusLine("a status line still reaches the ring");
  SetTraceEnabled(true);
  EXPECT_FALSE(fs::exists(TracePath())) << "no trace file is made while the trace is off";
  EXPECT_EQ(StatusLineAt(1), "a status line still reaches the ring");

  WriteTraceF("seen %d", 3);
  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("seen 3"), std::string::npos);
}

// --- The ring ----------------------------------------------------------------------------------

TEST_F(TraceTest, RingStartsAtSlotOneAndWraps) {
  for (int n = 1; n <= 21; ++n) {
    SCOPED_TRACE(testing::Message() << "line " << n);
    AddStatusLine("line " + std::to_string(n));
    EXPECT_EQ(StatusLineIndex(), n % kStatusLineCount);
  }
  EXPECT_EQ(StatusLineAt(1), "line 21") << "the 21st line goes to slot 1 again";
  EXPECT_EQ(StatusLineAt(0), "line 20") << "slot 0 takes the 20th line";
  EXPECT_EQ(StatusLineAt(2), "line 2");
  EXPECT_EQ(StatusLineAt(19), "line 19");
}

TEST_F(TraceTest, SlotsOutsideTheRingReadEmpty) {
  AddStatusLine("something");
  EXPECT_EQ(StatusLineAt(-1), "");
  EXPECT_EQ(StatusLineAt(kStatusLineCount), "");
}

TEST_F(TraceTest, RestartedIndexContinuesFromTheGivenSlot) {
  // The ISDN session starts its lines from slot 0 again.
  for (int n = 0; n < 7; ++n) AddStatusLine("before");
  SetStatusLineIndex(0);
  AddStatusLine("first of session");
  EXPECT_EQ(StatusLineIndex(), 1);
  EXPECT_EQ(StatusLineAt(1), "first of session");

  SetStatusLineIndex(kStatusLineCount - 1);
  AddStatusLine("wraps");
  EXPECT_EQ(StatusLineIndex(), 0);
  EXPECT_EQ(StatusLineAt(0), "wraps");
}

TEST_F(TraceTest, LongLineIsCutInTheRingButWholeInTheTraceFile) {
  RecordingListener listener;
  SetStatusLineListener(&listener);
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('A' + i % 26));

  AddStatusLine(text);

  EXPECT_EQ(StatusLineAt(1), text.substr(0, 255));
  ASSERT_EQ(listener.lines.size(), 1u);
  EXPECT_EQ(listener.lines[0].first, 1);
  EXPECT_EQ(listener.lines[0].second, text.substr(0, 255)) << "the monitor shows what the slot holds";
  EXPECT_EQ(ReadText(TracePath()), kFixedPrefix + text + "\n");
}

TEST_F(TraceTest, LineOf255CharactersIsKeptWhole) {
  const std::string text(255, 'x');
  AddStatusLine(text);
  EXPECT_EQ(StatusLineAt(1), text);
}

// --- The listener ------------------------------------------------------------------------------

TEST_F(TraceTest, ListenerGetsEveryLineInOrderEvenPastTwentyLines) {
  RecordingListener listener;
  SetStatusLineListener(&listener);
  constexpr int kLines = 45;
  for (int n = 1; n <= kLines; ++n) AddStatusLine("burst " + std::to_string(n));

  ASSERT_EQ(listener.lines.size(), static_cast<std::size_t>(kLines));
  for (int n = 1; n <= kLines; ++n) {
    SCOPED_TRACE(testing::Message() << "line " << n);
    EXPECT_EQ(listener.lines[static_cast<std::size_t>(n - 1)].first, n % kStatusLineCount);
    // The text of the line itself, not what its slot holds by the time the monitor looks.
    EXPECT_EQ(listener.lines[static_cast<std::size_t>(n - 1)].second, "burst " + std::to_string(n));
  }
}

// A line that must stand on a line of its own in the monitor breaks the line that progress marks
// left open, and only then: the monitor continues a line with every line that begins with '.'.
TEST_F(TraceTest, ALineOfItsOwnBreaksTheLineThatProgressMarksLeftOpen) {
  struct Case {
    const char* before;
    const char* own;
    const char* written;
  };
  const Case cases[] = {
      {"........", "----------------- Success to reset Flag1 : e0", "\n----------------- Success to reset Flag1 : e0"},
      {"..Password and ENTER were send", "..Console password was not accepted", "\n..Console password was not accepted"},
      {"Sending data.", " : Data transfer failed", " : Data transfer failed"},
      {"Sending data.", "..begins with a dot", "\n..begins with a dot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    RecordingListener listener;
    SetStatusLineListener(&listener);
    AddStatusLine(c.before);
    AddStatusLineOnOwnLine(c.own);
    AddStatusLine("next");
    SetStatusLineListener(nullptr);
    ASSERT_EQ(listener.lines.size(), 3u);
    EXPECT_EQ(listener.lines[1].second, c.written);
    EXPECT_EQ(StatusLineAt(listener.lines[1].first), c.written);
  }
}

TEST_F(TraceTest, RemovedListenerIsNotCalledAndLinesStillReachTheFile) {
  RecordingListener listener;
  SetStatusLineListener(&listener);
  AddStatusLine("shown");
  SetStatusLineListener(nullptr);  // the progress dialog closed
  AddStatusLine("after the dialog");

  ASSERT_EQ(listener.lines.size(), 1u);
  EXPECT_EQ(listener.lines[0].second, "shown");
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{std::string(kFixedPrefix) + "shown",
                                                     std::string(kFixedPrefix) + "after the dialog"}));
  EXPECT_EQ(StatusLineAt(2), "after the dialog");
}

// --- The trace file ----------------------------------------------------------------------------

TEST_F(TraceTest, StatusLinesReachTheTraceFileWithoutAListener) {
  AddStatusLine("Open COM1 OK");
  AddStatusLine("Wait for NEGO_START");
  EXPECT_EQ(ReadText(TracePath()), "[12:34:56.789]Open COM1 OK\n[12:34:56.789]Wait for NEGO_START\n");
}

TEST_F(TraceTest, WriteTraceAppendsWithoutTouchingTheRing) {
  {
    std::ofstream earlier(TracePath());
    earlier << "[00:00:00.000]earlier session\n";
  }
  AddStatusLine("status");
  EXPECT_TRUE(WriteTrace("detail only"));

  EXPECT_EQ(ReadText(TracePath()), "[00:00:00.000]earlier session\n[12:34:56.789]status\n[12:34:56.789]detail only\n");
  EXPECT_EQ(StatusLineIndex(), 1);
  EXPECT_EQ(StatusLineAt(1), "status");
}

TEST_F(TraceTest, PercentSignsAreWrittenUnchanged) {
  const std::string text = "100% done %s %d %n %%";
  AddStatusLine(text);
  EXPECT_TRUE(WriteTrace(text));
  EXPECT_EQ(StatusLineAt(1), text);
  EXPECT_EQ(TraceLines(), (std::vector<std::string>(2, kFixedPrefix + text)));
}

TEST_F(TraceTest, FormattedVariantsFormatTheirArguments) {
  RecordingListener listener;
  SetStatusLineListener(&listener);
  AddStatusLineF("----------------- Fail to set Flag1 : %x, GetError = %d", 0xE0, 3);
  WriteTraceF("Block %d of %d: %s", 2, 5, "50% sent");

  ASSERT_EQ(listener.lines.size(), 1u);
  EXPECT_EQ(listener.lines[0].second, "----------------- Fail to set Flag1 : e0, GetError = 3");
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                              "[12:34:56.789]----------------- Fail to set Flag1 : e0, GetError = 3",
                              "[12:34:56.789]Block 2 of 5: 50% sent",
                          }));
}

TEST_F(TraceTest, UnwritableTraceFolderLosesTraceLinesSilently) {
  // A regular file where the folder should be: fails even for root, unlike a read-only folder.
  const fs::path not_a_folder = dir_ / "plain_file";
  { std::ofstream(not_a_folder) << "x"; }
  const std::vector<std::string> folders = {(dir_ / "missing").string(), not_a_folder.string()};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    SetTraceLocation(folder, kStamp);
    SetStatusLineIndex(0);
    RecordingListener listener;
    SetStatusLineListener(&listener);

    AddStatusLine("lost in the trace");
    EXPECT_FALSE(WriteTrace("lost as well"));

    EXPECT_EQ(StatusLineAt(1), "lost in the trace");
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0], std::make_pair(1, std::string("lost in the trace")));
    SetStatusLineListener(nullptr);
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_EQ(ReadText(not_a_folder), "x");
}

TEST_F(TraceTest, PathTooLongForThePlatformWritesNothing) {
  const std::string deep = dir_.string() + "/" + std::string(5000, 'd');
  SetTraceLocation(deep, kStamp);
  EXPECT_FALSE(WriteTrace("too far"));
  AddStatusLine("still in the ring");
  EXPECT_EQ(StatusLineAt(1), "still in the ring");
}

TEST_F(TraceTest, TraceFileNameOfEachProgram) {
  EXPECT_EQ(TraceFilePath(), (dir_ / "VUrAzad_trace_01050907.txt").string());
  {
    platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
    EXPECT_EQ(TraceFilePath(), (dir_ / "VAvozere_trace_01050907.txt").string());
    EXPECT_TRUE(WriteTrace("upgrade"));
  }
  EXPECT_EQ(ReadText(dir_ / "VAvozere_trace_01050907.txt"), "[12:34:56.789]upgrade\n");
  EXPECT_FALSE(fs::exists(TracePath()));

  SetTraceLocation(dir_.string(), "12142305");
  EXPECT_EQ(TraceFilePath(), (dir_ / "VUrAzad_trace_12142305.txt").string());
}

TEST_F(TraceTest, SwliftWritesMillisecondsLeftAlignedInTheFile) {
  platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  SetTraceClock([] { return platform::TimeOfDay{9, 8, 7, 7}; });
  AddStatusLine("Send image");
  EXPECT_EQ(ReadText(dir_ / "VAvozere_trace_01050907.txt"), "[09:08:07.7  ]Send image\n");
}

TEST_F(TraceTest, WithoutInjectedClockLinesCarryTheUtcTimeOfDay) {
  SetTraceClock(nullptr);
  // A zone far from UTC, so that a local time of day would show.
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  ::setenv("TZ", "XYZ-9", 1);
  ::tzset();

  int hour_before = 0;
  int hour_after = 0;
  std::string line;
  for (int attempt = 0; attempt < 3; ++attempt) {  // again if the hour turned meanwhile
    std::error_code ignored;
    fs::remove(TracePath(), ignored);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    hour_before = utc.tm_hour;
    ASSERT_TRUE(WriteTrace("real time"));
    now = std::time(nullptr);
    ::gmtime_r(&now, &utc);
    hour_after = utc.tm_hour;
    line = ReadText(TracePath());
    if (hour_before == hour_after) break;
  }

  if (old_tz != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  ASSERT_TRUE(std::regex_match(line, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\]real time\n)"))) << line;
  EXPECT_EQ(std::stoi(line.substr(1, 2)), hour_before) << line;
}

// Eight threads add lines at once: each line reaches the file whole, once, and the file, the ring
// position and the listener agree on one order.
TEST_F(TraceTest, ConcurrentLinesArriveWholeAndInOneOrder) {
  RecordingListener listener;
  SetStatusLineListener(&listener);
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 150;
  using testlines::ThreadLineText;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLinesPerThread; ++n) AddStatusLine(ThreadLineText(t, n));
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> file_lines = TraceLines();
  ASSERT_EQ(file_lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  ASSERT_EQ(listener.lines.size(), file_lines.size());

  std::map<int, int> next_of_thread;
  for (std::size_t i = 0; i < file_lines.size(); ++i) {
    const std::string& line = file_lines[i];
    ASSERT_EQ(line.rfind(kFixedPrefix, 0), 0u) << "line " << i << ": " << line;
    const std::string text = line.substr(std::string(kFixedPrefix).size());
    int thread = -1;
    int n = -1;
    ASSERT_TRUE(testlines::ParseThreadLine(text, thread, n) && thread < kThreads) << "line " << i << ": " << line;
    ASSERT_EQ(text, ThreadLineText(thread, n)) << "line " << i << " is torn";
    EXPECT_EQ(n, next_of_thread[thread]++) << "a thread's lines keep their order";

    EXPECT_EQ(listener.lines[i].second, text) << "listener order differs from the file at " << i;
    EXPECT_EQ(listener.lines[i].first, static_cast<int>((i + 1) % kStatusLineCount));
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_of_thread[t], kLinesPerThread) << "thread " << t;
  EXPECT_EQ(StatusLineIndex(), (kThreads * kLinesPerThread) % kStatusLineCount);
  EXPECT_EQ(StatusLineAt(StatusLineIndex()), listener.lines.back().second);
}

// --- Formats -----------------------------------------------------------------------------------

TEST(TraceFormatTest, LineFormatOfEachProgram) {
  struct Case {
    platform::TimeOfDay when;
    const char* dbferry;
    const char* swlift;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, "[00:00:00.000]x\n", "[00:00:00.0  ]x\n"},
      {{7, 5, 3, 7}, "[07:05:03.007]x\n", "[07:05:03.7  ]x\n"},
      {{13, 45, 9, 42}, "[13:45:09.042]x\n", "[13:45:09.42 ]x\n"},
      {{23, 59, 59, 999}, "[23:59:59.999]x\n", "[23:59:59.999]x\n"},
      {{10, 10, 10, 100}, "[10:10:10.100]x\n", "[10:10:10.100]x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbferry);
    EXPECT_EQ(FormatTraceLine(c.when, "x"), c.dbferry);
    platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
    EXPECT_EQ(FormatTraceLine(c.when, "x"), c.swlift);
  }
}

TEST(TraceFormatTest, TextIsTakenAsItIs) {
  const platform::TimeOfDay when{1, 2, 3, 4};
  EXPECT_EQ(FormatTraceLine(when, ""), "[01:02:03.004]\n");
  EXPECT_EQ(FormatTraceLine(when, "50% %s%d"), "[01:02:03.004]50% %s%d\n");
  EXPECT_EQ(FormatTraceLine(when, std::string(400, 'z')), "[01:02:03.004]" + std::string(400, 'z') + "\n");
}

TEST(TraceFormatTest, StartStampIsMonthDayHourMinute) {
  struct Case {
    platform::LocalStamp when;
    const char* stamp;
  };
  const std::vector<Case> cases = {
      {{1, 5, 9, 7}, "01050907"},
      {{12, 14, 23, 5}, "12142305"},
      {{10, 31, 0, 0}, "10310000"},
      {{2, 1, 12, 59}, "02011259"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(MakeStartStamp(c.when), c.stamp);
  }
}

}  // namespace status_lines_test
