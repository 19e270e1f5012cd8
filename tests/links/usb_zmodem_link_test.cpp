// The USB line and its ZMODEM back-end over an in-process stand-in for the vendor library. The
// line registers the notification pipe right after the open and reports a removal once; a failed
// call after the library's notice is a removal at once. The back-end's reader thread reads the
// device's packets as one stream (bytes handed over from before the data phase first), the
// protocol's reads and questions never call the library themselves, the input is purged as each
// program does, and the link is down once the device is gone. The reader is joined when the data
// phase ends and at the close, and a FAST transfer never starts it. The FAST operations read with
// the library's raw Read and end when told to stop.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <numeric>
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
#include "links/usb/usb_zmodem_link.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"
#include "usb_fake_library.h"

namespace usb_zmodem_link_test {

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
  // Reads count bytes as the protocol does, waiting for each stretch; fewer when the link fell
  // silent for seconds.
  Bytes ReadCount(std::size_t count, std::size_t chunk_size = 4) {
    Bytes all;
    std::vector<std::uint8_t> chunk(chunk_size);
    while (all.size() < count && Link().WaitReadable(std::chrono::seconds(5))) {
      const int n = Link().Read(std::span(chunk).first(std::min(chunk_size, count - all.size())));
      all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    }
    return all;
  }
  [[nodiscard]] std::vector<std::string> TraceLines() const { return testfiles::TraceTexts(TraceFilePath()); }
  ZmodemLink& Link() { return line_.DataLink(); }
  [[nodiscard]] bool ReaderRunning() { return dynamic_cast<UsbZmodemLink&>(line_.DataLink()).ReaderRunning(); }
  [[nodiscard]] int ReadsHere() { return library_->ReadsOn(std::this_thread::get_id()); }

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
  EXPECT_EQ(ReadCount(4), Counting(4, 0));
  ASSERT_TRUE(Eventually([&] { return Link().Available() == 11; }));
  EXPECT_EQ(ReadAll(), Counting(11, 4));
  EXPECT_EQ(Link().Available(), 0);
  EXPECT_FALSE(Link().WaitReadable(std::chrono::milliseconds(20)));
  EXPECT_EQ(Link().ReadPolls(), 700);
}

// More than the reader's queue holds: the reader waits for room instead of dropping a byte.
TEST_F(UsbLineTest, ManyPacketsArriveInOrderThroughAFullQueue) {
  Open();
  std::vector<ReadReply> packets;
  Bytes sent;
  for (std::size_t i = 0; i < 300; ++i) {
    const Bytes packet = Counting(1000 + i % 37, static_cast<std::uint8_t>(i));
    packets.push_back(ReadReply{packet});
    sent.insert(sent.end(), packet.begin(), packet.end());
  }
  library_->reads.assign(packets.begin(), packets.end());
  ASSERT_TRUE(Eventually([&] { return Link().Available() == static_cast<int>(kUsbReceiveQueueSize); }));
  EXPECT_EQ(ReadCount(sent.size(), 777), sent);
  EXPECT_EQ(Link().Available(), 0);
}

TEST_F(UsbLineTest, BytesFromBeforeTheDataPhaseAreReadFirst) {
  Open();
  line_.SetDataLinkFirstInput({1, 2, 3});
  library_->AddReads({ReadReply{{4, 5}}});
  EXPECT_EQ(ReadCount(5, 2), (Bytes{1, 2, 3, 4, 5}));
}

// The sender asks after every data sub-packet whether the receiver said something; a library read
// may wait a while for a packet, so the protocol's calls only look at what the reader gathered.
TEST_F(UsbLineTest, TheProtocolsReadsAndQuestionsNeverCallTheLibrary) {
  Open();
  library_->reads = {ReadReply{Counting(10, 0)}};
  for (int i = 0; i < 100; ++i) (void)Link().Available();
  EXPECT_EQ(ReadCount(10), Counting(10, 0));
  EXPECT_FALSE(Link().WaitReadable(std::chrono::milliseconds(10)));
  EXPECT_EQ(ReadAll(), Bytes{});
  EXPECT_EQ(ReadsHere(), 0);
  EXPECT_GT(library_->Calls("ReadWithSetupPacket"), 0) << "the reader thread reads the device";
}

// A removal, told by the library's notice or met as a failed read, ends a long wait at once and
// takes the link down.
TEST_F(UsbLineTest, ARemovalEndsAWaitForBytesAtOnce) {
  for (const bool notice : {true, false}) {
    SCOPED_TRACE(notice ? "notice" : "failed read");
    line_.Close();
    Open();
    ASSERT_EQ(Link().Available(), 0);
    std::thread library([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (notice) {
        LibraryNotifies();
      } else {
        library_->AddReads({ReadReply{{}, -1}});
      }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Link().WaitReadable(std::chrono::seconds(20)));
    library.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Link().IsLinkDown());
    EXPECT_FALSE(Link().WaitReadable(std::chrono::seconds(20))) << "a later wait ends at once too";
    ASSERT_TRUE(Eventually([&] { return !ReaderRunning(); }));
    g_bUsbRemoved.store(false);
  }
}

// The session reads its next frame from the device once the data phase is over: the reader must
// be gone by then, and stays gone until the next data phase.
TEST_F(UsbLineTest, TheReaderIsJoinedWhenTheDataPhaseEndsAndAtTheClose) {
  Open();
  library_->reads = {ReadReply{Counting(3, 0)}};
  EXPECT_EQ(ReadCount(3), Counting(3, 0));
  EXPECT_TRUE(ReaderRunning());
  line_.EndDataPhase();
  EXPECT_FALSE(ReaderRunning());
  const int reads = library_->Calls("ReadWithSetupPacket");
  library_->AddReads({ReadReply{{9}}});
  EXPECT_EQ(Link().Available(), 0);
  EXPECT_FALSE(Link().WaitReadable(std::chrono::milliseconds(30)));
  EXPECT_FALSE(ReaderRunning());
  EXPECT_EQ(library_->Calls("ReadWithSetupPacket"), reads) << "nobody reads the device between data phases";
  std::array<std::uint8_t, 4> frame{};
  EXPECT_EQ(line_.ReadWithin(frame, platform::Millis(1000)), 1) << "the session's own read gets the packet";

  line_.SetDataLinkFirstInput({});
  library_->AddReads({ReadReply{{8}}});
  EXPECT_EQ(ReadCount(1), Bytes{8});
  EXPECT_TRUE(ReaderRunning());
  line_.Close();
  EXPECT_FALSE(ReaderRunning());
}

// A FAST transfer reads the device itself on the transfer thread; the ZMODEM reader would take
// its packets. The cancel sequence after a FAST transfer writes through the data link.
TEST_F(UsbLineTest, AFastTransferNeverStartsTheReader) {
  Open();
  library_->reads = {ReadReply{Counting(1024, 0)}};
  std::vector<std::uint8_t> packet(1024);
  const std::atomic<bool> stop{false};
  EXPECT_EQ(line_.WriteFrame(Counting(8, 0), true), 8);
  EXPECT_EQ(line_.ReadData(packet, platform::Millis(5000), stop), 1024);
  EXPECT_TRUE(Link().Write(Counting(10, 0)));
  EXPECT_FALSE(Link().IsLinkDown());
  Link().ClearTx();
  Link().ClearRx();
  EXPECT_FALSE(ReaderRunning());
  EXPECT_EQ(ReadsHere(), library_->Calls("Read") + library_->Calls("ReadWithSetupPacket"));
}

TEST_F(UsbLineTest, TheDataLinkWritesWholePacketsOnly) {
  Open();
  EXPECT_TRUE(Link().Write(Counting(300, 0)));
  library_->write_short_by = 1;
  EXPECT_FALSE(Link().Write(Counting(300, 0)));
  EXPECT_THAT(library_->written, ElementsAre(Counting(300, 0), Counting(300, 0)));
}

// dbferry throws away what the reader gathered, or before the reader ran what the device still has
// (at most 20480 bytes), and says how much (at most 20480 counted); swlift forgets only what was
// gathered, without a word.
struct ClearCase {
  const char* name;
  bool swlift;
  bool reader;                       // the transfer has read: the device's packets are gathered
  std::vector<std::size_t> waiting;  // packets the device has
  std::string trace;                 // "" for none
  int reads_left;                    // packets the device has afterwards
};

void PrintTo(const ClearCase& c, std::ostream* out) { *out << c.name; }

class UsbClearRx : public UsbLineTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(UsbClearRx, ThrowsAwayWhatTheProgramThrowsAway) {
  const ClearCase& c = GetParam();
  platform::ScopedProgramVariant variant(c.swlift ? platform::kSwliftVariant : platform::kDbferryVariant);
  Open();
  for (std::size_t size : c.waiting) library_->reads.push_back(ReadReply{Counting(size, 0)});
  if (c.reader) {
    const auto total = static_cast<int>(std::accumulate(c.waiting.begin(), c.waiting.end(), std::size_t{0}));
    ASSERT_TRUE(Eventually([&] { return Link().Available() == total; }));
  }
  Link().ClearRx();
  const auto dropped = [](const std::string& line) { return line.find("ClearRxBuffer") != std::string::npos; };
  const auto lines = TraceLines();
  if (c.trace.empty()) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), dropped), 0);
  } else {
    EXPECT_THAT(lines, Contains(c.trace));
  }
  EXPECT_EQ(static_cast<int>(library_->ReadsLeft()), c.reads_left);
  if (!c.reader) library_->reads.clear();  // no reader runs yet: the device's leftovers go
  EXPECT_EQ(Link().Available(), 0) << "nothing the link had read is left in it";
  library_->AddReads({ReadReply{{0xAB}}});
  EXPECT_EQ(ReadCount(1), Bytes{0xAB});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbClearRx,
    ::testing::Values(
        ClearCase{"dbferry_gathered", false, true, {7, 100, 50}, "157 bytes was read and removed in ClearRxBuffer", 0},
        ClearCase{"dbferry_gathered_counts_at_most_20480", false, true, std::vector<std::size_t>(30, 1000),
                  "20480 bytes was read and removed in ClearRxBuffer", 0},
        ClearCase{"dbferry_nothing", false, false, {}, "", 0},
        ClearCase{"dbferry_before_the_reader_at_most_20480", false, false, std::vector<std::size_t>(30, 1000),
                  "20480 bytes was read and removed in ClearRxBuffer", 9},
        ClearCase{"swlift_gathered", true, true, {7, 100, 50}, "", 0},
        ClearCase{"swlift_before_the_reader", true, false, {100, 50}, "", 2}),
    testcases::NameOf<ClearCase>);

}  // namespace usb_zmodem_link_test
