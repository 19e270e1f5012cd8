// The line emulator behaves as a cable: bytes cross at the bit rate and no faster, a line left idle
// is not credited with the idle time, a writer that outruns the line is held back once its
// terminal's buffer is full, a cut lets exactly the bytes before it through, a hang-up reaches
// both ends, and noise changes bytes at its rate.
#include "sim/line_emulator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "sim/build_kind.h"

namespace line_emulator_test {

using Clock = std::chrono::steady_clock;
using sim::LineEmulator;
using sim::LineEnd;
using sim::LineSettings;

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Writes all bytes (blocking) on a thread of its own.
std::thread WriteOnThread(int fd, std::vector<std::uint8_t> bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
}

// Reads until count bytes came or nothing came for quiet.
std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t count, std::chrono::milliseconds quiet) {
  std::vector<std::uint8_t> got;
  std::array<std::uint8_t, 4096> chunk{};
  while (got.size() < count) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(quiet.count())) <= 0) break;
    const ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  }
  return got;
}

// A line at a bit rate with both its ends open.
struct PacedLine {
  explicit PacedLine(int bits_per_second)
      : line(LineSettings{.bits_per_second = bits_per_second}),
        a(line.OpenEnd(LineEnd::kA)),
        b(line.OpenEnd(LineEnd::kB)) {}
  LineEmulator line;
  platform::UniqueFd a;
  platform::UniqueFd b;
};

struct RateCase {
  int bits_per_second;
  std::size_t bytes;
};

class LineRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(LineRateTest, BytesCrossAtTheBitRateAndNoFaster) {
  const RateCase c = GetParam();
  PacedLine paced(c.bits_per_second);
  const platform::UniqueFd& a = paced.a;
  const platform::UniqueFd& b = paced.b;
  ASSERT_TRUE(a && b);

  const std::vector<std::uint8_t> sent = Pattern(c.bytes);
  const auto start = Clock::now();
  std::thread writer = WriteOnThread(a.Get(), sent);
  const std::vector<std::uint8_t> got = ReadUpTo(b.Get(), sent.size(), std::chrono::milliseconds(3000));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();

  EXPECT_EQ(got, sent);
  const double expected = static_cast<double>(c.bytes) * 10.0 / c.bits_per_second;
  std::printf("[line] %d bit/s: %zu bytes in %.3f s (line time %.3f s)\n", c.bits_per_second, c.bytes, seconds,
              expected);
  // Never faster than the line (a few milliseconds of catch-up allowed).
  EXPECT_GE(seconds, expected * 0.97 - 0.005);
  if (testing_support::kTimingIsFaithful) {
    EXPECT_LE(seconds, expected * 1.15 + 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, LineRateTest,
                         ::testing::Values(RateCase{1200, 90}, RateCase{19200, 1440}, RateCase{57600, 4320},
                                           RateCase{115200, 8640}),
                         [](const ::testing::TestParamInfo<RateCase>& rate) {
                           return std::to_string(rate.param.bits_per_second);
                         });

// A writer that pauses leaves the line idle, and the line is not credited with that time: bytes
// written after the pause cross one after another from the moment they were written, and the
// line's own account of when it carried them spans the pause.
struct PauseCase {
  int bits_per_second;
  std::size_t bytes;  // after the pause; fewer than 20 ms of the line carries
};

class LinePauseTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(LinePauseTest, BytesWrittenAfterAPauseCrossNoSoonerThanTheLineCarriesThem) {
  const PauseCase c = GetParam();
  PacedLine paced(c.bits_per_second);
  const LineEmulator& line = paced.line;
  const platform::UniqueFd& a = paced.a;
  const platform::UniqueFd& b = paced.b;
  ASSERT_TRUE(a && b);
  const auto byte_time = std::chrono::nanoseconds(10'000'000'000LL / c.bits_per_second);

  const std::uint8_t first[] = {'x'};
  ASSERT_EQ(::write(a.Get(), first, 1), 1);
  ASSERT_EQ(ReadUpTo(b.Get(), 1, std::chrono::milliseconds(3000)).size(), 1u);
  constexpr auto kPause = std::chrono::milliseconds(200);
  std::this_thread::sleep_for(kPause);  // the line stands idle

  const std::vector<std::uint8_t> sent = Pattern(c.bytes);
  const auto written = Clock::now();
  ASSERT_EQ(::write(a.Get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  const std::vector<std::uint8_t> got = ReadUpTo(b.Get(), sent.size(), std::chrono::milliseconds(3000));
  const auto arrived = Clock::now();
  EXPECT_EQ(got, sent);
  const auto line_time = byte_time * static_cast<long long>(c.bytes);
  EXPECT_GE(arrived - written, line_time);

  const auto carried_first = line.WhenCarried(LineEnd::kA, 1);
  const auto carried_last = line.WhenCarried(LineEnd::kA, 1 + c.bytes);
  ASSERT_TRUE(carried_first && carried_last);
  EXPECT_GE(*carried_last - written, line_time);
  // What the line carried over the whole time, per second, stays below its rate.
  EXPECT_GE(*carried_last - *carried_first, kPause + line_time);
}

INSTANTIATE_TEST_SUITE_P(Rates, LinePauseTest,
                         ::testing::Values(PauseCase{9600, 16}, PauseCase{57600, 64}),
                         [](const ::testing::TestParamInfo<PauseCase>& pause) {
                           return std::to_string(pause.param.bits_per_second);
                         });

TEST(LineEmulatorTest, TheEndsReportTheLineSpeed) {
  LineSettings settings;
  settings.bits_per_second = 19200;
  LineEmulator line(settings);
  for (const LineEnd end : {LineEnd::kA, LineEnd::kB}) {
    platform::UniqueFd fd = line.OpenEnd(end);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd.Get(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
  }
}

TEST(LineEmulatorTest, AWriterThatOutrunsTheLineIsHeldBack) {
  LineSettings settings;
  settings.bits_per_second = 9600;
  LineEmulator line(settings);
  platform::UniqueFd a = line.OpenEnd(LineEnd::kA);
  platform::UniqueFd b = line.OpenEnd(LineEnd::kB);
  ASSERT_EQ(::fcntl(a.Get(), F_SETFL, ::fcntl(a.Get(), F_GETFL) | O_NONBLOCK), 0);

  // A non-blocking writer fills its terminal's buffer, then is refused.
  const std::vector<std::uint8_t> chunk = Pattern(1024);
  std::size_t accepted = 0;
  while (accepted < 1024 * 1024) {
    const ssize_t n = ::write(a.Get(), chunk.data(), chunk.size());
    if (n < 0) {
      EXPECT_EQ(errno, EAGAIN);
      break;
    }
    accepted += static_cast<std::size_t>(n);
  }
  std::printf("[line] the terminal took %zu bytes before holding its writer back\n", accepted);
  EXPECT_LT(accepted, 1024u * 1024u);
  // What crossed meanwhile is what the line carries in that time, not what was written.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(line.Carried(LineEnd::kA), 400u);
}

struct CutCase {
  LineEnd counted_end;
  std::uint64_t after;
};

class LineCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(LineCutTest, OnlyTheBytesBeforeTheCutPass) {
  const CutCase c = GetParam();
  LineSettings settings;
  settings.bits_per_second = 115200;
  settings.cut = true;
  settings.cut_end = c.counted_end;
  settings.cut_after_bytes = c.after;
  LineEmulator line(settings);
  platform::UniqueFd a = line.OpenEnd(LineEnd::kA);
  platform::UniqueFd b = line.OpenEnd(LineEnd::kB);

  // The counted end writes first; once the cut is reached, the other direction carries nothing.
  platform::UniqueFd& from = c.counted_end == LineEnd::kA ? a : b;
  platform::UniqueFd& to = c.counted_end == LineEnd::kA ? b : a;
  const std::vector<std::uint8_t> sent = Pattern(3000);
  std::thread writer = WriteOnThread(from.Get(), sent);
  const std::vector<std::uint8_t> got = ReadUpTo(to.Get(), sent.size(), std::chrono::milliseconds(600));
  writer.join();
  EXPECT_EQ(got, std::vector<std::uint8_t>(sent.begin(), sent.begin() + static_cast<long>(c.after)));
  EXPECT_TRUE(line.IsCut());
  // The cut line still drains the writer (into nothing).
  const auto bound = Clock::now() + std::chrono::seconds(3);
  while (line.Carried(c.counted_end) < sent.size() && Clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(line.Carried(c.counted_end), sent.size());

  const std::uint8_t back[] = {1, 2, 3};
  ASSERT_EQ(::write(to.Get(), back, sizeof back), 3);
  EXPECT_TRUE(ReadUpTo(from.Get(), 3, std::chrono::milliseconds(200)).empty());
}

INSTANTIATE_TEST_SUITE_P(Cuts, LineCutTest,
                         ::testing::Values(CutCase{LineEnd::kA, 0}, CutCase{LineEnd::kA, 1000},
                                           CutCase{LineEnd::kB, 2047}),
                         [](const ::testing::TestParamInfo<CutCase>& cut) {
                           return std::string(cut.param.counted_end == LineEnd::kA ? "A" : "B") + "_after_" +
                                  std::to_string(cut.param.after);
                         });

TEST(LineEmulatorTest, CutNowStopsBothDirections) {
  LineEmulator line(LineSettings{});
  platform::UniqueFd a = line.OpenEnd(LineEnd::kA);
  platform::UniqueFd b = line.OpenEnd(LineEnd::kB);
  const std::uint8_t before[] = {'x'};
  ASSERT_EQ(::write(a.Get(), before, 1), 1);
  EXPECT_EQ(ReadUpTo(b.Get(), 1, std::chrono::milliseconds(1000)).size(), 1u);
  line.CutNow();
  ASSERT_EQ(::write(a.Get(), before, 1), 1);
  ASSERT_EQ(::write(b.Get(), before, 1), 1);
  EXPECT_TRUE(ReadUpTo(b.Get(), 1, std::chrono::milliseconds(150)).empty());
  EXPECT_TRUE(ReadUpTo(a.Get(), 1, std::chrono::milliseconds(150)).empty());
}

TEST(LineEmulatorTest, AHangUpReachesBothEnds) {
  LineEmulator line(LineSettings{});
  platform::UniqueFd a = line.OpenEnd(LineEnd::kA);
  platform::UniqueFd b = line.OpenEnd(LineEnd::kB);
  line.HangUp();
  for (const int fd : {a.Get(), b.Get()}) {
    pollfd waiting{fd, POLLIN | POLLOUT, 0};
    ASSERT_EQ(::poll(&waiting, 1, 1000), 1);
    EXPECT_NE(waiting.revents & POLLHUP, 0);
    const std::uint8_t byte = 0;
    EXPECT_EQ(::write(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
  }
}

TEST(LineEmulatorTest, NoiseChangesBytesAtItsRate) {
  LineSettings settings;
  settings.noise_rate = 0.01;
  settings.noise_seed = 3;
  LineEmulator line(settings);
  platform::UniqueFd a = line.OpenEnd(LineEnd::kA);
  platform::UniqueFd b = line.OpenEnd(LineEnd::kB);
  const std::vector<std::uint8_t> sent = Pattern(20000);
  std::thread writer = WriteOnThread(a.Get(), sent);
  const std::vector<std::uint8_t> got = ReadUpTo(b.Get(), sent.size(), std::chrono::milliseconds(500));
  writer.join();
  line.Stop();
  EXPECT_EQ(got.size() + line.Dropped(), sent.size());
  EXPECT_GT(line.Dropped(), 50u);
  EXPECT_GT(line.Flipped(), 50u);
  EXPECT_LT(line.Dropped() + line.Flipped(), 400u);
}

}  // namespace line_emulator_test
