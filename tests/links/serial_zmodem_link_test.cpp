// The serial line's back-end of a transfer: writes that the line takes only in parts still go
// out whole, a line that takes nothing fails the write, and while the line's watch thread moves
// the port's input into the receive queue, reads and "bytes waiting" are the queue's. A line on a
// modem call is down while the call is. A port that hangs up is a lost link once what came before
// it has been read; a quiet one never is. Over the line emulator, at real speeds: a slow line that
// holds a write back for seconds is no fault, a line that hangs up fails the write at once, and
// the link knows how long its output still needs.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "common/eventually.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "links/serial/serial_line.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"
#include "platform/unique_fd.h"
#include "sim/line_emulator.h"
#include "sim/pty_pair.h"

namespace serial_zmodem_link_test {


using testing_support::Eventually;

// Our serial line on one end of a stream that holds about 8 KiB of what we send; the far end is
// read and written by the test.
class SerialZmodemLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    far_.Reset(ends[0]);
    const int half = 2048;  // doubled by the kernel, on each side
    ASSERT_EQ(::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &half, sizeof half), 0);
    ASSERT_EQ(::setsockopt(far_.Get(), SOL_SOCKET, SO_RCVBUF, &half, sizeof half), 0);
    ours_ = ends[1];
  }
  // Opens the line on our end: the cable, or a modem call with the test's call state.
  void OpenLine(bool on_call) {
    line_ = std::make_unique<SerialLine>(on_call ? &call_connected_ : nullptr);
    ASSERT_TRUE(line_->OpenOn(platform::UniqueFd(ours_)));
  }
  void FarSends(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::send(far_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  ZmodemLink& Link() { return line_->DataLink(); }

  std::atomic<bool> call_connected_{true};
  platform::UniqueFd far_;
  int ours_ = -1;
  std::unique_ptr<SerialLine> line_;
};

TEST_F(SerialZmodemLinkTest, WriteThatTheLineTakesInPartsGoesOutWhole) {
  OpenLine(false);
  std::vector<std::uint8_t> frame(64 * 1024);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> arrived;
  std::thread reader([&] {
    std::array<std::uint8_t, 700> chunk{};
    while (arrived.size() < frame.size()) {
      const ssize_t n = ::read(far_.Get(), chunk.data(), chunk.size());
      if (n <= 0) break;
      arrived.insert(arrived.end(), chunk.begin(), chunk.begin() + n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  EXPECT_TRUE(Link().Write(frame));
  reader.join();
  EXPECT_EQ(arrived, frame);
}

TEST_F(SerialZmodemLinkTest, WriteThatTheLineNeverTakesFails) {
  OpenLine(false);
  const std::vector<std::uint8_t> frame(64 * 1024, 0x55);  // far more than the line holds
  EXPECT_FALSE(Link().Write(frame));
}

TEST_F(SerialZmodemLinkTest, WhileTheQueueIsFilledBytesWaitingAreTheQueues) {
  OpenLine(false);
  line_->BeginDataPhase();
  EXPECT_EQ(Link().Available(), 0);
  FarSends({'*', '*', 0x18, 'B', '0'});
  ASSERT_TRUE(Eventually([&] { return line_->Watch().Queue().GetCount() == 5; }));
  EXPECT_EQ(Link().Available(), 5);
  EXPECT_TRUE(Link().WaitReadable(std::chrono::milliseconds(1)));
  std::array<std::uint8_t, 16> buffer{};
  ASSERT_EQ(Link().Read(buffer), 5);
  EXPECT_EQ(buffer[3], 'B');
  EXPECT_EQ(Link().Available(), 0);
  FarSends({'*', '*', 0x18});
  ASSERT_TRUE(Eventually([&] { return Link().Available() == 3; }));
  Link().ClearRx();
  EXPECT_EQ(Link().Available(), 0) << "dropping received bytes empties the queue";
  line_->EndDataPhase();
}

// Clearing the received bytes outside the receive queue on a real terminal: dbferry reads what
// waits (at most 20480 bytes), drops it and traces the count; swlift only purges the port's input,
// with nothing read and no trace. Either way nothing that waited is left.
struct ClearCase {
  const char* name;
  const platform::ProgramVariant* variant;
  std::size_t waiting;
  std::vector<std::string> trace;  // the lines naming ClearRxBuffer
};

class SerialClearRx : public ::testing::TestWithParam<ClearCase> {
 protected:
  SerialClearRx() { SetTraceLocation(folder_.Path().string(), "serial_clear"); }
  ~SerialClearRx() override { SetTraceLocation("", ""); }

  testfiles::TestFolder folder_{"serial_clear"};
};

TEST_P(SerialClearRx, DropsWhatWaitsAndTracesOnlyWhereTheProgramReadsIt) {
  const ClearCase& c = GetParam();
  const platform::ScopedProgramVariant variant(*c.variant);
  sim::PtyPair pty = sim::PtyPair::Open();
  SerialLine line(nullptr);
  platform::UniqueFd port(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(port.Valid());
  ASSERT_TRUE(line.OpenOn(std::move(port)));
  const std::vector<std::uint8_t> noise(c.waiting, 0x2A);
  ASSERT_EQ(::write(pty.MasterFd(), noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
  ASSERT_TRUE(Eventually([&] { return pty.SlaveInputCount() == static_cast<int>(c.waiting); }));

  line.DataLink().ClearRx();

  EXPECT_EQ(pty.SlaveInputCount(), 0);
  std::vector<std::string> cleared;
  for (const std::string& text : testfiles::TraceTexts(TraceFilePath())) {
    if (text.find("ClearRxBuffer") != std::string::npos) cleared.push_back(text);
  }
  EXPECT_THAT(cleared, ::testing::ElementsAreArray(c.trace));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SerialClearRx,
    ::testing::Values(ClearCase{"dbferry", &platform::kDbferryVariant, 300, {"300 bytes was read and removed in ClearRxBuffer"}},
                      ClearCase{"dbferry_nothing_waits", &platform::kDbferryVariant, 0, {}},
                      ClearCase{"swlift", &platform::kSwliftVariant, 300, {}}),
    testcases::NameOf<ClearCase>);

TEST_F(SerialZmodemLinkTest, LineOnAModemCallWithTheCallDownNeitherWritesNorReads) {
  call_connected_ = false;
  OpenLine(true);
  EXPECT_TRUE(Link().IsLinkDown());
  EXPECT_TRUE(Link().IsCallDown());
  EXPECT_FALSE(Link().Write(std::vector<std::uint8_t>{1, 2, 3}));
  FarSends({'x'});
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_FALSE(Link().WaitReadable(std::chrono::milliseconds(50)));
  EXPECT_EQ(Link().Read(buffer), 0);
  EXPECT_EQ(Link().Available(), 0);

  call_connected_ = true;
  EXPECT_FALSE(Link().IsLinkDown());
  EXPECT_FALSE(Link().IsCallDown());
  ASSERT_TRUE(Link().WaitReadable(std::chrono::seconds(1)));
  EXPECT_EQ(Link().Read(buffer), 1);
}

TEST_F(SerialZmodemLinkTest, TheCableHasNoCallToLose) {
  call_connected_ = false;
  OpenLine(false);
  EXPECT_FALSE(Link().IsLinkDown()) << "a serial cable is never reported down for a call";
  EXPECT_FALSE(Link().IsCallDown());
}

TEST_F(SerialZmodemLinkTest, LineThatIsNotOpenCarriesNothingAndIsDown) {
  OpenLine(false);
  line_->Close();
  EXPECT_FALSE(Link().Write(std::vector<std::uint8_t>{1}));
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(Link().Read(buffer), 0);
  EXPECT_TRUE(Link().IsLinkDown());
}

TEST_F(SerialZmodemLinkTest, WhileTheQueueIsFilledAHangUpIsALostLinkOnceTheWatchHasReadWhatCameBefore) {
  OpenLine(false);
  line_->BeginDataPhase();
  EXPECT_FALSE(Link().IsLinkDown());
  FarSends({'l', 'a', 's', 't'});
  far_.Reset();
  ASSERT_TRUE(Eventually([&] { return line_->Watch().PortHungUp(); }));
  EXPECT_TRUE(Link().IsLinkDown());
  std::array<std::uint8_t, 16> buffer{};
  ASSERT_EQ(Link().Read(buffer), 4) << "what came before the hang-up is in the queue";
  line_->EndDataPhase();
}

// Our end is the master of a pseudo-terminal; the far end closes its slave, as a USB adapter that
// is pulled out.
struct PulledOutAdapter {
  sim::PtyPair pty = sim::PtyPair::Open();
  SerialLine line;
  platform::UniqueFd far;

  [[nodiscard]] bool Open() {
    if (!line.OpenOn(pty.TakeMaster())) return false;
    far = platform::UniqueFd(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    return far.Valid();
  }
};

TEST(SerialZmodemLinkHangUpTest, PortIsDownOnceWhatCameBeforeTheHangUpIsRead) {
  PulledOutAdapter adapter;
  ASSERT_TRUE(adapter.Open());
  platform::UniqueFd& far = adapter.far;
  sim::PtyPair& pty = adapter.pty;
  ZmodemLink& link = adapter.line.DataLink();
  EXPECT_FALSE(link.WaitReadable(std::chrono::milliseconds(20)));
  EXPECT_FALSE(link.IsLinkDown()) << "a quiet line is no lost line";

  ASSERT_EQ(::write(far.Get(), "last", 4), 4);
  far.Reset();
  pty.DropLink();
  EXPECT_FALSE(link.IsLinkDown()) << "bytes that came before the hang-up are read first";
  ASSERT_TRUE(link.WaitReadable(std::chrono::seconds(1)));
  std::array<std::uint8_t, 16> buffer{};
  ASSERT_EQ(link.Read(buffer), 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "last");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.WaitReadable(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "a hung-up line is not waited on";
  EXPECT_TRUE(link.IsLinkDown());
  EXPECT_EQ(link.Read(buffer), 0);
}

// The sender asks after every sub-packet whether the line is down, and the port is asked only now
// and then; but a write that fails on a line that hung up shows the link down at once (the send
// ends as a lost link, not as data the line would not take), and without any write or wait the
// hang-up is still seen within a moment.
TEST(SerialZmodemLinkHangUpTest, HangUpIsSeenAtOnceAfterAFailedWriteAndSoonWithout) {
  for (const bool write_first : {true, false}) {
    SCOPED_TRACE(write_first ? "after a failed write" : "without a write");
    PulledOutAdapter adapter;
    ASSERT_TRUE(adapter.Open());
    platform::UniqueFd& far = adapter.far;
    sim::PtyPair& pty = adapter.pty;
    ZmodemLink& link = adapter.line.DataLink();
    EXPECT_FALSE(link.IsLinkDown()) << "the port has just been asked";
    far.Reset();
    pty.DropLink();
    if (write_first) {
      EXPECT_FALSE(link.Write(std::vector<std::uint8_t>(64 * 1024, 0x55)));
      EXPECT_TRUE(link.IsLinkDown());
    } else {
      EXPECT_TRUE(Eventually([&] { return link.IsLinkDown(); }));
    }
  }
}

// Our serial line on one end of the line emulator; the far end drained on a thread of its own as a
// receiver would.
class SerialLinkOverLineTest : public ::testing::Test {
 protected:
  void Open(int bits_per_second) {
    sim::LineSettings settings;
    settings.bits_per_second = bits_per_second;
    line_ = std::make_unique<sim::LineEmulator>(settings);
    ASSERT_TRUE(ours_.OpenOn(line_->OpenEnd(sim::LineEnd::kA)));
    theirs_ = line_->OpenEnd(sim::LineEnd::kB);
    ASSERT_TRUE(theirs_);
  }
  void DrainFarEnd(std::size_t expected) {
    reader_ = std::thread([this, expected] {
      std::array<std::uint8_t, 4096> chunk{};
      while (arrived_ < expected) {
        const ssize_t n = ::read(theirs_.Get(), chunk.data(), chunk.size());
        if (n <= 0) break;
        arrived_ += static_cast<std::size_t>(n);
      }
    });
  }
  void TearDown() override {
    if (line_) line_->HangUp();
    if (reader_.joinable()) reader_.join();
    ours_.Close();
  }

  std::unique_ptr<sim::LineEmulator> line_;
  SerialLine ours_;
  platform::UniqueFd theirs_;
  std::thread reader_;
  std::size_t arrived_ = 0;  // the reader's; read after it has been joined
};

TEST_F(SerialLinkOverLineTest, ASlowLineThatHoldsTheWriteBackForSecondsTakesItWhole) {
  // 19200 bit/s: the terminal's 20 KiB fill at once, and room comes back only after several KiB
  // have gone out, two seconds later. A second without progress is normal here.
  Open(19200);
  const std::vector<std::uint8_t> frame(22 * 1024, 0x41);
  DrainFarEnd(frame.size());
  ZmodemLink& link = ours_.DataLink();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(link.Write(frame));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[serial link] 22 KiB written at 19200 bit/s in %.2f s\n", seconds);
  EXPECT_GT(seconds, 1.0) << "the line held the write back (else this shows nothing)";
}

TEST_F(SerialLinkOverLineTest, TheLinkKnowsHowLongItsOutputStillNeeds) {
  Open(9600);
  ZmodemLink& link = ours_.DataLink();
  EXPECT_EQ(link.OutputDrainTime().count(), 0);
  DrainFarEnd(960);
  ASSERT_TRUE(link.Write(std::vector<std::uint8_t>(960, 0x41)));  // one second of the line
  const auto left = link.OutputDrainTime();
  EXPECT_GT(left, std::chrono::milliseconds(500));
  EXPECT_LE(left, std::chrono::milliseconds(1000));
  reader_.join();
  link.ClearTx();
  EXPECT_EQ(link.OutputDrainTime().count(), 0) << "output thrown away leaves nothing to wait for";
}

TEST_F(SerialLinkOverLineTest, ALineThatHangsUpFailsTheWriteAtOnce) {
  Open(1200);
  ZmodemLink& link = ours_.DataLink();
  // The terminal's buffer fills at once; the rest would need minutes of this line.
  std::thread hang_up([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line_->HangUp();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Write(std::vector<std::uint8_t>(64 * 1024, 0x41)));
  const auto took = std::chrono::steady_clock::now() - start;
  hang_up.join();
  EXPECT_LT(took, std::chrono::seconds(5)) << "the hang-up ends the write, not the speed model";
}

// A line that takes nothing at all: a terminal nobody reads, at a stated 230400 bit/s. Its write
// fails once the line has taken nothing for longer than the queued output needs, plus a margin.
TEST(SerialLinkStuckLineTest, AWriteToALineThatTakesNothingFailsAfterItsQueuedOutputAndTheMargin) {
  sim::PtyPair pty = sim::PtyPair::Open();
  platform::UniqueFd ours(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings{};
  ASSERT_EQ(::tcgetattr(ours.Get(), &settings), 0);
  ASSERT_EQ(::cfsetospeed(&settings, B230400), 0);
  ASSERT_EQ(::tcsetattr(ours.Get(), TCSANOW, &settings), 0);
  SerialLine line;
  ASSERT_TRUE(line.OpenOn(std::move(ours)));
  ZmodemLink& link = line.DataLink();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Write(std::vector<std::uint8_t>(64 * 1024, 0x41)));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // About 20 KiB held: 0.9 s of this line, a quarter more, and a second.
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 8.0);
}

}  // namespace serial_zmodem_link_test
