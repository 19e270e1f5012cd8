// The USB frame link against a scripted device: one read is one frame, whatever follows a frame
// in its read is kept for the data phase and dropped before any other receive, a version text
// never comes from beyond the read, a write that did not go whole is a short send without a dump,
// the removed device is a lost link, and the password bytes never show in a dump.
#include "engine/session/usb/usb_frame_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/core/frame_dump.h"
#include "engine/core/frames.h"
#include "engine/core/session_buffers.h"
#include "engine/session/negotiation.h"
#include "engine/session/session_state.h"
#include "fake_links.h"
#include "usb_packet_fake.h"

namespace usb_frame_link_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using fakes::Bytes;
using Read = fakes::ScriptedUsbPackets::Read;

const Bytes kPasswordAck{0x02, 0x10, 0x19, 0x03};
const Bytes kStartAck{0x02, 0x10, 0x17, 0x03};  // cut short: START_ACK carries a payload
const Bytes kStartAckWhole{0x02, 0x10, 0x17, 0x01, 0x00, 0x03};

class UsbFrameLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { g_SendBuffer.Prepare(1024); }

  std::vector<std::string> Dumps() const {
    std::vector<std::string> dumps;
    for (const std::string& line : capture_.Lines()) {
      if (line.starts_with("WriteData")) dumps.push_back(line);
    }
    return dumps;
  }

  fakes::ScopedLineCapture capture_;
  fakes::ScriptedUsbPackets line_;
  UsbFrameLink link_{line_};
  std::array<std::uint8_t, kFrameWindow> window_{};
};

TEST_F(UsbFrameLinkTest, OneReadIsOneFrame) {
  line_.ScriptReads({{kStartAck}, {}, fakes::ScriptedUsbPackets::Failed(), {Bytes(70, 0x02)}});
  EXPECT_EQ(link_.ReceiveFrame(window_), 4);
  EXPECT_EQ(Bytes(window_.begin(), window_.begin() + 4), kStartAck);
  EXPECT_EQ(link_.ReceiveFrame(window_), -1);  // nothing within the wait
  EXPECT_EQ(link_.ReceiveFrame(window_), -1);  // a failed read
  EXPECT_EQ(link_.ReceiveFrame(window_), 64);  // never more than the window
  EXPECT_THAT(line_.waits, Contains(kUsbFrameWait));
  EXPECT_THAT(line_.waits, Not(Contains(Not(kUsbFrameWait))));
}

TEST_F(UsbFrameLinkTest, PasswordAckWithFurtherBytesIsAccepted) {
  g_AdminPassword = {'7', 'H', '3', 'k'};
  line_.ScriptReads({{fakes::Join({kPasswordAck, {0x02, 0x10, 0x12}})}});
  EXPECT_TRUE(ConfirmAdminPassword(link_));
  // The PASSWORD_REQ went out once, its password masked in the dump.
  ASSERT_EQ(line_.writes.size(), 1u);
  EXPECT_THAT(Dumps(), ElementsAre("WriteData[9]: 02 10 18 04 ** ** ** ** 03"));
}

TEST_F(UsbFrameLinkTest, AVersionTextNeverComesFromBeyondTheRead) {
  struct Case {
    const char* name;
    Bytes read;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a length byte of 0xFF in a 10-byte read", {0x02, 0x10, 0x15, 0xFF, '1', '2', '3', '4', '5', 0x03}, "12345"},
      {"a 64-byte read", [] {
         Bytes read{0x02, 0x10, 0x15, 0x3B};
         read.resize(63, 'v');
         read.push_back(0x03);
         return read;
       }(), std::string(59, 'v')},
      {"no payload at all", kStartAck, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_.ScriptReads({{c.read}});
    const int length = link_.ReceiveFrame(window_);
    ASSERT_EQ(length, static_cast<int>(c.read.size()));
    std::array<char, 256> text{};
    int copied = -1;
    CopyFramePayload(std::span(window_).first(static_cast<std::size_t>(length)), copied, text);
    EXPECT_EQ(std::string(text.data(), static_cast<std::size_t>(copied)), c.text);
  }
  // Through the negotiation's own step.
  line_.ScriptReads({{cases[0].read}});
  EXPECT_EQ(RequestVersion(link_), std::optional<std::string>("12345"));
}

TEST_F(UsbFrameLinkTest, BytesBehindAFrameAreTheDataPhasesAndGoBeforeAnotherReceive) {
  const Bytes data{'*', '*', 0x18, 'B', '0', '0'};
  line_.ScriptReads({{fakes::Join({kStartAckWhole, data})}, {fakes::Join({kStartAckWhole, data})}, {kPasswordAck}});
  ASSERT_EQ(link_.ReceiveFrame(window_), 12);
  EXPECT_EQ(link_.TakeTail(), data);
  EXPECT_THAT(link_.TakeTail(), IsEmpty());
  ASSERT_EQ(link_.ReceiveFrame(window_), 12);
  ASSERT_EQ(link_.ReceiveFrame(window_), 4);  // the earlier tail is gone
  EXPECT_THAT(link_.TakeTail(), IsEmpty());
}

// A packet the library shortened is a frame the exchange never got whole, said in a status line:
// the step's retry sends it again. Without a device nothing can go.
TEST_F(UsbFrameLinkTest, AWriteThatDidNotGoWholeIsAShortSendWithoutADump) {
  line_.ScriptWrites({0, -1, 1});
  const MaintenanceFrame request = BuildVersionReq();
  EXPECT_EQ(link_.SendFrame(request.Bytes()), FrameSend::kShort);
  EXPECT_EQ(g_SendBuffer.Count(), 0);  // nothing stale goes out ahead of the next frame
  EXPECT_EQ(link_.SendFrame(request.Bytes()), FrameSend::kFailed);
  EXPECT_EQ(link_.SendFrame(request.Bytes()), FrameSend::kSent);
  EXPECT_THAT(Dumps(), ElementsAre("WriteData[4]: 02 10 14 03"));
  EXPECT_THAT(capture_.Lines(), ElementsAre(kUsbShortWriteLine, "WriteData[4]: 02 10 14 03"));
  ASSERT_EQ(line_.writes.size(), 3u);
  EXPECT_EQ(line_.writes[2], Bytes(request.Bytes().begin(), request.Bytes().end()));
}

// A removed device fails its writes with a short count: that is no frame to send again.
TEST_F(UsbFrameLinkTest, AShortWriteOnARemovedDeviceFailsTheSend) {
  line_.ScriptWrites({0});
  line_.Remove();
  EXPECT_EQ(link_.SendFrame(BuildVersionReq().Bytes()), FrameSend::kFailed);
  EXPECT_THAT(capture_.Lines(), IsEmpty());
}

TEST_F(UsbFrameLinkTest, ARemovedDeviceIsALostLinkSaidOnce) {
  EXPECT_FALSE(link_.IsLinkLost());
  line_.Remove();
  EXPECT_TRUE(link_.IsLinkLost());
  EXPECT_TRUE(link_.IsLinkLost());
  EXPECT_THAT(capture_.Lines(), ElementsAre("USB device was removed"));
}

}  // namespace usb_frame_link_test
