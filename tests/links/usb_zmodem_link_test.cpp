// The USB line and its ZMODEM back-end over an in-process stand-in for the vendor library. The
// line registers the notification pipe right after the open and reports a removal once; a failed
// call after the library's notice is a removal at once. The back-end reads the device's packets
// as one stream (bytes handed over from before the data phase first), purges its input as each
// program does, and is down once the device is gone. The FAST operations read with the library's
// raw Read and end when told to stop.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "common/eventually.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "links/usb/usb_line.h"
#include "links/usb/usb_removal_watch.h"
#include "links/usb/usb_removed.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"
#include "usb_fake_library.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::Eventually;
using usbfake::Bytes;
using usbfake::ReadReply;

Bytes Counting(std::size_t n, std::uint8_t from) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return bytes;
}

class UsbLineTest : public ::testing::Test {
 protected:
  UsbLineTest() {
    SetTraceLocation(folder_.Path().string(), "usb_line");
    g_bUsbRemoved.store(false);
  }
  ~UsbLineTest() override {
    line_.Close();
    SetTraceLocation("", "");
  }

  void Open() { ASSERT_TRUE(line_.Open([this] { ++removals_; })); }
  // What the library does on a removal: one byte to the descriptor it was given.
  void LibraryNotifies() {
    ASSERT_FALSE(library_->registered.empty());
    const char byte = 1;
    ASSERT_EQ(::write(static_cast<int>(library_->registered.back()), &byte, 1), 1);
  }
  // Reads what the link has, a few bytes at a time.
  Bytes ReadAll() {
    Bytes all;
    std::array<std::uint8_t, 4> chunk{};
    for (int n = 0; (n = Link().Read(chunk)) > 0;) all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    return all;
  }
  [[nodiscard]] std::vector<std::string> TraceLines() const { return testfiles::TraceTexts(TraceFilePath()); }
  ZmodemLink& Link() { return line_.DataLink(); }

  testfiles::TestFolder folder_{"usb_line"};
  usbfake::ScopedFakeUsbLibrary library_;
  std::atomic<int> removals_{0};
  UsbLine line_;
};

TEST_F(UsbLineTest, OpensRegistersTheNotificationPipeAndClosesOnce) {
  Open();
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_THAT(library_->registered, ElementsAre(UsbNotificationFd()));
  line_.Close();
  line_.Close();
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_THAT(library_->closed, ElementsAre(7));
  EXPECT_EQ(line_.Write(Bytes{1}), -1);
}

TEST_F(UsbLineTest, NoDeviceIsNoLine) {
  library_->open_results = {-1};
  EXPECT_FALSE(line_.Open([] {}));
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_EQ(library_->Calls("RegisterNotificationWindowHandle"), 0);
}

TEST_F(UsbLineTest, ARemovalIsReportedOnceAndTakesTheDataLinkDown) {
  Open();
  EXPECT_FALSE(Link().IsLinkDown());
  LibraryNotifies();
  ASSERT_TRUE(Eventually([&] { return removals_.load() == 1; }));
  EXPECT_TRUE(line_.Removed());
  EXPECT_TRUE(Link().IsLinkDown());
}

// The library writes its notice before its calls fail: the failure is seen as the removal.
TEST_F(UsbLineTest, AReadThatFailsAfterTheNoticeIsARemovalAtOnce) {
  Open();
  library_->reads = {ReadReply{{}, -1}};
  LibraryNotifies();
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(line_.ReadWithin(buffer, platform::Millis(1000)), -1);
  EXPECT_TRUE(line_.Removed());
  EXPECT_EQ(removals_.load(), 1);
}

TEST_F(UsbLineTest, AWriteThatFailsAfterTheNoticeIsARemovalAtOnce) {
  Open();
  library_->write_short_by = 5;
  LibraryNotifies();
  EXPECT_EQ(line_.Write(Counting(10, 0)), 0);
  EXPECT_TRUE(line_.Removed());
  EXPECT_EQ(removals_.load(), 1);
}

TEST_F(UsbLineTest, AReadThatWaitsForBytesEndsWhenTheDeviceIsRemoved) {
  Open();
  std::thread library([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    LibraryNotifies();
  });
  std::array<std::uint8_t, 64> buffer{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line_.ReadWithin(buffer, platform::Millis(20000)), 0);
  library.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(line_.Removed());
}

TEST_F(UsbLineTest, FastReadsUseTheRawReadAndStopWhenAsked) {
  Open();
  library_->reads = {ReadReply{}, ReadReply{Counting(1024, 0)}};
  std::vector<std::uint8_t> packet(1024);
  std::atomic<bool> stop{false};
  EXPECT_EQ(line_.ReadData(packet, platform::Millis(5000), stop), 1024);
  EXPECT_EQ(library_->Calls("Read"), 2);
  EXPECT_EQ(library_->Calls("ReadWithSetupPacket"), 0);
  EXPECT_EQ(library_->last_read_length, 1024);

  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line_.ReadData(packet, platform::Millis(20000), stop), 0);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(UsbLineTest, FastFramesGoOutWithEitherWriteAndTheCountIsTheLibrarys) {
  Open();
  const Bytes frame{0x02, 0x12, 0x15, 0x00, 0x01, 0x55, 0x03};
  EXPECT_EQ(line_.WriteFrame(frame, false), 7);
  EXPECT_EQ(line_.WriteFrame(frame, true), 7);
  EXPECT_EQ(library_->Calls("WriteWithSetupPacket"), 1);
  EXPECT_EQ(library_->Calls("dwSendSetupPacket"), 1);
  EXPECT_EQ(library_->Calls("Write"), 1);
  library_->write_short_by = 1;
  EXPECT_EQ(line_.WriteFrame(frame, false), 6);
  EXPECT_FALSE(line_.Removed()) << "a short write without a notice is no removal";
}

TEST_F(UsbLineTest, TheDataLinkReadsPacketsAsOneStream) {
  Open();
  library_->reads = {ReadReply{Counting(10, 0)}, ReadReply{}, ReadReply{Counting(5, 10)}};
  std::array<std::uint8_t, 4> first{};
  ASSERT_EQ(Link().Read(first), 4);
  EXPECT_EQ(Link().Available(), 6);
  Bytes rest = ReadAll();
  EXPECT_EQ(rest, Counting(6, 4));
  EXPECT_TRUE(Link().WaitReadable(std::chrono::seconds(5)));
  EXPECT_EQ(ReadAll(), Counting(5, 10));
  EXPECT_EQ(Link().Available(), 0);
  EXPECT_FALSE(Link().WaitReadable(std::chrono::milliseconds(20)));
  EXPECT_EQ(Link().ReadPolls(), 700);
}

TEST_F(UsbLineTest, BytesFromBeforeTheDataPhaseAreReadFirst) {
  Open();
  library_->reads = {ReadReply{{4, 5}}};
  line_.SetDataLinkFirstInput({1, 2, 3});
  EXPECT_EQ(Link().Available(), 3);
  EXPECT_EQ(library_->Calls("ReadWithSetupPacket"), 0);
  EXPECT_EQ(ReadAll(), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(UsbLineTest, TheDataLinkWritesWholePacketsOnly) {
  Open();
  EXPECT_TRUE(Link().Write(Counting(300, 0)));
  library_->write_short_by = 1;
  EXPECT_FALSE(Link().Write(Counting(300, 0)));
  EXPECT_THAT(library_->written, ElementsAre(Counting(300, 0), Counting(300, 0)));
}

// dbferry throws away what was read and what the device still has, at most 20480 bytes, and says
// how much; swlift forgets only what was read, without a word.
struct ClearCase {
  const char* name;
  bool swlift;
  std::size_t held;             // bytes the link has read and not handed on
  std::vector<std::size_t> waiting;  // packets the device still has
  std::string trace;            // "" for none
  int reads_left;               // packets the device has afterwards
};

void PrintTo(const ClearCase& c, std::ostream* out) { *out << c.name; }

class UsbClearRx : public UsbLineTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(UsbClearRx, ThrowsAwayWhatTheProgramThrowsAway) {
  const ClearCase& c = GetParam();
  platform::ScopedProgramVariant variant(c.swlift ? platform::kSwliftVariant : platform::kDbferryVariant);
  Open();
  if (c.held > 0) library_->reads.push_back(ReadReply{Counting(c.held, 0)});
  for (std::size_t size : c.waiting) library_->reads.push_back(ReadReply{Counting(size, 0)});
  if (c.held > 0) {
    ASSERT_EQ(Link().Available(), static_cast<int>(c.held));
  }
  Link().ClearRx();
  const auto dropped = [](const std::string& line) { return line.find("ClearRxBuffer") != std::string::npos; };
  const auto lines = TraceLines();
  if (c.trace.empty()) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), dropped), 0);
  } else {
    EXPECT_THAT(lines, Contains(c.trace));
  }
  EXPECT_EQ(static_cast<int>(library_->reads.size()), c.reads_left);
  library_->reads = {ReadReply{{0xAB}}};
  EXPECT_EQ(ReadAll(), Bytes{0xAB}) << "nothing the link had read is left in it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbClearRx,
    ::testing::Values(
        ClearCase{"dbferry_held_and_waiting", false, 7, {100, 50}, "157 bytes was read and removed in ClearRxBuffer", 0},
        ClearCase{"dbferry_nothing", false, 0, {}, "", 0},
        ClearCase{"dbferry_at_most_20480", false, 0, std::vector<std::size_t>(30, 1000),
                  "20480 bytes was read and removed in ClearRxBuffer", 9},
        ClearCase{"swlift_held_and_waiting", true, 7, {100, 50}, "", 2}),
    testcases::NameOf<ClearCase>);

}  // namespace
