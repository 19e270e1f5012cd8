// The USB device over an in-process stand-in for the vendor library: what reaches the library and
// what comes back, for the edge cases of the device's own checks (no device, a buffer that is not
// there, a library that claims more than it was given room for, a short write), the one kept
// handle of the process (a second open closes the first, a close closes once), each program's read
// operation, and the read that asks again while the library has nothing.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "links/usb/usb_device.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"
#include "usb_fake_library.h"

namespace usb_device_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using usbfake::Bytes;
using usbfake::ReadReply;

class UsbDeviceTest : public ::testing::Test {
 protected:
  UsbDeviceTest() { SetTraceLocation(folder_.Path().string(), "usb_device"); }
  ~UsbDeviceTest() override { SetTraceLocation("", ""); }

  [[nodiscard]] std::vector<std::string> TraceLines() const { return testfiles::TraceTexts(TraceFilePath()); }

  testfiles::TestFolder folder_{"usb_device"};
  usbfake::ScopedFakeUsbLibrary library_;
};

// One edge case: what the library is scripted to do, what the device is asked, what it answers,
// and how many calls of each operation reached the library.
struct EdgeCase {
  const char* name;
  bool swlift;
  std::function<void(usbfake::State&)> script;
  std::function<int(CUsbDevice&)> act;
  int expected;
  std::vector<std::pair<std::string, int>> calls;
  int kept_after;  // the kept handle afterwards
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

int OpenThen(CUsbDevice& device, const std::function<int(CUsbDevice&)>& then) {
  if (device.Open() != 0) return -100;
  return then(device);
}

int ReadTen(CUsbDevice& device) {
  std::vector<unsigned char> buffer(10);
  return device.Read(buffer.data(), 10);
}

int WriteTen(CUsbDevice& device) {
  const std::vector<unsigned char> packet(10, 0x41);
  return device.Write(packet.data(), 10);
}

const std::vector<EdgeCase>& EdgeCases() {
  static const std::vector<EdgeCase> cases{
      {"NoDevice", false, [](usbfake::State& s) { s.open_results = {-1}; },
       [](CUsbDevice& d) { return d.Open(); }, -1, {{"hOpenDevice", 1}, {"CloseDevice", 0}}, -1},
      {"NegativeHandleOtherThanMinusOneIsNoDevice", false, [](usbfake::State& s) { s.open_results = {-5}; },
       [](CUsbDevice& d) { return d.Open(); }, -1, {{"hOpenDevice", 1}}, -1},
      {"ReadBeforeAnyOpen", false, [](usbfake::State& s) { s.reads = {ReadReply{{1, 2}}}; }, ReadTen, -1,
       {{"ReadWithSetupPacket", 0}, {"Read", 0}}, -1},
      {"ReadIntoNoBuffer", false, [](usbfake::State& s) { s.reads = {ReadReply{{1, 2}}}; },
       [](CUsbDevice& d) { return OpenThen(d, [](CUsbDevice& o) { return o.Read(nullptr, 10); }); }, -1,
       {{"ReadWithSetupPacket", 0}}, 7},
      {"ReadResultLargerThanTheLength", false, [](usbfake::State& s) { s.reads = {ReadReply{{1, 2}, 11}}; },
       [](CUsbDevice& d) { return OpenThen(d, ReadTen); }, -1, {{"ReadWithSetupPacket", 1}}, 7},
      {"ReadFailure", false, [](usbfake::State& s) { s.reads = {ReadReply{{}, -3}}; },
       [](CUsbDevice& d) { return OpenThen(d, ReadTen); }, -1, {{"ReadWithSetupPacket", 1}}, 7},
      {"ReadOfTheWholeLength", false, [](usbfake::State& s) { s.reads = {ReadReply{Bytes(10, 9)}}; },
       [](CUsbDevice& d) { return OpenThen(d, ReadTen); }, 10, {{"ReadWithSetupPacket", 1}}, 7},
      {"SwliftReadsWithRead", true, [](usbfake::State& s) { s.reads = {ReadReply{{1, 2, 3}}}; },
       [](CUsbDevice& d) { return OpenThen(d, ReadTen); }, 3, {{"Read", 1}, {"ReadWithSetupPacket", 0}}, 7},
      {"SwliftReadResultLargerThanTheLength", true, [](usbfake::State& s) { s.reads = {ReadReply{{1}, 12}}; },
       [](CUsbDevice& d) { return OpenThen(d, ReadTen); }, -1, {{"Read", 1}}, 7},
      {"CloseWithoutADevice", false, [](usbfake::State&) {}, [](CUsbDevice& d) { return d.Close(); }, 0,
       {{"CloseDevice", 0}}, -1},
      {"WriteWithoutADevice", false, [](usbfake::State&) {}, WriteTen, -1, {{"WriteWithSetupPacket", 0}}, -1},
      {"WholeWrite", false, [](usbfake::State&) {}, [](CUsbDevice& d) { return OpenThen(d, WriteTen); }, 1,
       {{"WriteWithSetupPacket", 1}}, 7},
      {"ShortWriteInDbferry", false, [](usbfake::State& s) { s.write_short_by = 1; },
       [](CUsbDevice& d) { return OpenThen(d, WriteTen); }, 0, {{"WriteWithSetupPacket", 1}}, 7},
      {"ShortWriteInSwlift", true, [](usbfake::State& s) { s.write_short_by = 1; },
       [](CUsbDevice& d) { return OpenThen(d, WriteTen); }, 0, {{"WriteWithSetupPacket", 1}, {"Write", 0}}, 7},
  };
  return cases;
}

class UsbDeviceEdgeCase : public UsbDeviceTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(UsbDeviceEdgeCase, AnswersAndCallsTheLibraryAsExpected) {
  const EdgeCase& c = GetParam();
  platform::ScopedProgramVariant variant(c.swlift ? platform::kSwliftVariant : platform::kDbferryVariant);
  c.script(*library_);
  CUsbDevice device;
  EXPECT_EQ(c.act(device), c.expected);
  for (const auto& [operation, count] : c.calls) EXPECT_EQ(library_->Calls(operation), count) << operation;
  EXPECT_EQ(UsbKeptHandle(), c.kept_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbDeviceEdgeCase, ::testing::ValuesIn(EdgeCases()), testcases::NameOf<EdgeCase>);

TEST_F(UsbDeviceTest, AShortWriteIsTraced) {
  library_->write_short_by = 2;
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  EXPECT_EQ(WriteTen(device), 0);
  EXPECT_THAT(TraceLines(), Contains("Write Error"));
}

TEST_F(UsbDeviceTest, ReadWithSetupPacketGetsTheSameBufferTwice) {
  library_->reads = {ReadReply{{5, 6}}};
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  std::vector<unsigned char> buffer(64);
  ASSERT_EQ(device.Read(buffer.data(), 64), 2);
  EXPECT_TRUE(library_->setup_buffer_was_buffer);
  EXPECT_EQ(library_->last_read_length, 64);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1], 6);
}

TEST_F(UsbDeviceTest, ASecondOpenClosesTheFirstHandleFirst) {
  library_->open_results = {11, 12};
  CUsbDevice first;
  CUsbDevice second;
  ASSERT_EQ(first.Open(), 0);
  EXPECT_TRUE(library_->closed.empty());
  ASSERT_EQ(second.Open(), 0);
  EXPECT_EQ(library_->Calls("hOpenDevice"), 2);
  EXPECT_THAT(library_->closed, ElementsAre(11));
  EXPECT_EQ(UsbKeptHandle(), 12);
  EXPECT_THAT(TraceLines(), Contains("USB : closing an earlier device handle"));
}

TEST_F(UsbDeviceTest, ClosingTwiceClosesOnceAndLeavesNoHandle) {
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  EXPECT_EQ(UsbKeptHandle(), 7);
  EXPECT_EQ(device.Close(), 0);
  EXPECT_EQ(device.Close(), 0);
  EXPECT_THAT(library_->closed, ElementsAre(7));
  EXPECT_EQ(UsbKeptHandle(), -1);
  EXPECT_EQ(device.Handle(), -1);
  EXPECT_EQ(WriteTen(device), -1);
  EXPECT_EQ(ReadTen(device), -1);
  EXPECT_EQ(library_->Calls("WriteWithSetupPacket") + library_->Calls("ReadWithSetupPacket"), 0);
}

TEST_F(UsbDeviceTest, TheDeviceGoesWithItsObjectUnlessALaterOpenTookOver) {
  library_->open_results = {21, 22};
  {
    CUsbDevice device;
    ASSERT_EQ(device.Open(), 0);
  }
  EXPECT_THAT(library_->closed, ElementsAre(21));
  CUsbDevice later;
  {
    CUsbDevice earlier;
    ASSERT_EQ(earlier.Open(), 0);
    ASSERT_EQ(later.Open(), 0);  // closes the earlier object's handle: its end closes nothing
  }
  EXPECT_EQ(UsbKeptHandle(), 7);
  EXPECT_THAT(library_->closed, ElementsAre(21, 22));
}

TEST_F(UsbDeviceTest, AFastFrameIsAnnouncedByASetupPacketOrWrittenWithTheSetupWrite) {
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  const Bytes frame{0x02, 0x11, 0x15, 0x00, 0x01, 0xAA, 0x03};
  EXPECT_EQ(device.WriteFrame(frame, true), 7);
  ASSERT_EQ(library_->setups.size(), 1U);
  const usbfake::SetupPacket& setup = library_->setups[0];
  EXPECT_EQ(setup.handle, 7);
  EXPECT_EQ(setup.request_type, 0x43);
  EXPECT_EQ(setup.request, 0x13);
  EXPECT_EQ(setup.length, 7);
  EXPECT_EQ(setup.value, 0);
  EXPECT_EQ(setup.index, 0x02);
  EXPECT_EQ(setup.extra, 0);
  EXPECT_EQ(library_->Calls("Write"), 1);
  EXPECT_EQ(device.WriteFrame(frame, false), 7);
  EXPECT_EQ(library_->Calls("WriteWithSetupPacket"), 1);
  EXPECT_EQ(library_->Calls("dwSendSetupPacket"), 1);
  EXPECT_THAT(library_->written, ElementsAre(frame, frame));
  library_->write_short_by = 3;
  EXPECT_EQ(device.WriteFrame(frame, false), 4);  // the library's count, for the transfer to judge
  EXPECT_EQ(device.WriteFrame(Bytes(0x10000, 0x02), true), -1) << "a length the setup packet cannot carry";
  EXPECT_EQ(library_->Calls("dwSendSetupPacket"), 1);
}

TEST_F(UsbDeviceTest, ReadWithinAsksAgainWhileTheLibraryHasNothing) {
  library_->reads = {ReadReply{}, ReadReply{}, ReadReply{}, ReadReply{{1, 2, 3}}};
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  std::vector<std::uint8_t> buffer(16);
  EXPECT_EQ(device.ReadWithin(buffer, platform::Deadline(platform::Millis(5000)), {}), 3);
  EXPECT_EQ(library_->Calls("ReadWithSetupPacket"), 4);
  EXPECT_EQ(buffer[2], 3);
}

TEST_F(UsbDeviceTest, ReadWithinEndsWithAFailure) {
  library_->reads = {ReadReply{}, ReadReply{{}, -1}, ReadReply{{4}}};
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  std::vector<std::uint8_t> buffer(16);
  EXPECT_EQ(device.ReadWithin(buffer, platform::Deadline(platform::Millis(5000)), {}), -1);
  EXPECT_EQ(library_->Calls("ReadWithSetupPacket"), 2);
}

// A library whose read returns "nothing" at once is asked at most about every 2 ms, and the read
// ends when the protocol time is up.
TEST_F(UsbDeviceTest, ReadWithinALibraryThatNeverHasBytesEndsAtTheProtocolTime) {
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  std::vector<std::uint8_t> buffer(16);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.ReadWithin(buffer, platform::Deadline(platform::Millis(300)), {}), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GE(library_->Calls("ReadWithSetupPacket"), 2);
  EXPECT_LE(library_->Calls("ReadWithSetupPacket"), 300 / 2 + 10);
}

TEST_F(UsbDeviceTest, ReadWithinEndsSoonAfterItIsToldToGiveUp) {
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  std::vector<std::uint8_t> buffer(16);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.ReadWithin(buffer, platform::Deadline(platform::Millis(20000)), [&] { return stop.load(); }), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(UsbDeviceTest, ReadWithinWithNoTimeReadsOnce) {
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  std::vector<std::uint8_t> buffer(16);
  EXPECT_EQ(device.ReadWithin(buffer, platform::Deadline(platform::Millis(0)), {}), 0);
  EXPECT_EQ(library_->Calls("ReadWithSetupPacket"), 1);
}

}  // namespace usb_device_test
