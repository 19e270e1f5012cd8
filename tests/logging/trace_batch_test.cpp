// Batched trace lines: they wait in memory and reach the file together at each point where they
// must (the thread is about to wait, someone looks up the file, a line from outside any batch, a
// new second, 4 KiB gathered, the batch's end), whole and in the order they were written, also
// when many threads write at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "logging/trace_file.h"
#include "thread_lines.h"

namespace trace_batch_test {

namespace fs = std::filesystem;

class TraceBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("trace_batch");
    SetTraceLocation(dir_.string(), "01050907");
    SetTraceClock([this] { return platform::TimeOfDay{12, 34, second_.load(), 789}; });
  }
  void TearDown() override {
    SetTraceClock(nullptr);
    SetTraceLocation("", "");
    testfiles::RemoveTestFolder(dir_);
  }
  // What the file holds now, read without looking the file up (which would write the batch).
  [[nodiscard]] std::vector<std::string> InFile() const {
    return testfiles::TraceTexts(dir_ / "VUrAzad_trace_01050907.txt");
  }

  fs::path dir_;
  std::atomic<int> second_{56};
};

TEST_F(TraceBatchTest, BatchedLinesReachTheFileTogetherAtEachFlushPoint) {
  struct Case {
    const char* name;
    std::function<void(std::optional<TraceBatch>&)> flush;
    std::vector<std::string> written;  // the file afterwards
  };
  const std::vector<Case> cases = {
      {"the thread is about to wait", [](auto&) { FlushTrace(); }, {"one", "two"}},
      {"someone looks up the file", [](auto&) { (void)TraceFilePath(); }, {"one", "two"}},
      {"a line from outside any batch", [](auto&) { std::thread([] { WriteTrace("outside"); }).join(); },
       {"one", "two", "outside"}},
      {"a line of the next second", [this](auto&) { second_ = 57; WriteTrace("next second"); },
       {"one", "two", "next second"}},
      {"the batch ends", [](auto& batch) { batch.reset(); }, {"one", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied, not removed: the trace keeps its file open.
    if (fs::exists(dir_ / "VUrAzad_trace_01050907.txt")) fs::resize_file(dir_ / "VUrAzad_trace_01050907.txt", 0);
    second_ = 56;
    std::optional<TraceBatch> batch(std::in_place);
    {
      const TraceBatch inner;  // a nested batch ending writes nothing yet
      WriteTrace("one");
    }
    WriteTrace("two");
    EXPECT_TRUE(InFile().empty()) << "batched lines wait";
    c.flush(batch);
    EXPECT_EQ(InFile(), c.written);
  }
}

TEST_F(TraceBatchTest, FourKibibytesGoOutWithoutWaitingForTheBatchToEnd) {
  const std::string text(100, 'k');
  {
    const TraceBatch batch;
    std::size_t bytes = 0;
    int lines = 0;
    while (bytes < 4096) {
      EXPECT_TRUE(InFile().empty()) << "after " << lines << " lines";
      const std::string line = text + std::to_string(lines++);
      WriteTrace(line);
      bytes += std::string("[12:34:56.789]").size() + line.size() + 1;
    }
    const std::vector<std::string> written = InFile();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(lines));
    for (int n = 0; n < lines; ++n) EXPECT_EQ(written[static_cast<std::size_t>(n)], text + std::to_string(n));
    WriteTrace("last");
  }
  EXPECT_EQ(InFile().back(), "last");
}

// Threads with batches and threads without write at once, the batched ones flushing now and then
// as a transfer does before it waits: every line arrives whole, once, and each thread's in order.
TEST_F(TraceBatchTest, LinesOfManyThreadsArriveWholeAndInOrder) {
  constexpr int kBatched = 4;
  constexpr int kUnbatched = 2;
  constexpr int kLines = 300;
  using testlines::ThreadLineText;
  std::vector<std::thread> threads;
  for (int t = 0; t < kBatched + kUnbatched; ++t) {
    threads.emplace_back([t] {
      std::optional<TraceBatch> batch;
      if (t < kBatched) batch.emplace();
      for (int n = 0; n < kLines; ++n) {
        WriteTrace(ThreadLineText(t, n));
        if (batch && n % 50 == 49) FlushTrace();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = InFile();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>((kBatched + kUnbatched) * kLines));
  std::map<int, int> next_of_thread;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int thread = -1;
    int n = -1;
    ASSERT_TRUE(testlines::ParseThreadLine(lines[i], thread, n) && thread < kBatched + kUnbatched)
        << "line " << i << ": " << lines[i];
    ASSERT_EQ(lines[i], ThreadLineText(thread, n)) << "line " << i << " is torn";
    EXPECT_EQ(n, next_of_thread[thread]++) << "a thread's lines keep their order";
  }
}

}  // namespace trace_batch_test
