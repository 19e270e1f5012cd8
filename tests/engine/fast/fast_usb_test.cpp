// FAST over USB against the exchange's side of a data phase (sim::UsbFastDataPhase) on a device of
// the test's own: one end of a packet socket pair, one write a packet, one read a packet. Whole
// blocks both ways at the sizes that matter, every way a data phase can go wrong (a short, long
// or missing packet, a shortened write, the device removed, a short file, a cancel during a
// stalled read), the frame bytes of both programs, the counters and the exact texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "engine/fast/fast_transfer_test_base.h"
#include "engine/fast/fast_usb.h"
#include "engine/fast/packet_usb_device.h"
#include "engine/zmodem/send_form.h"
#include "engine/zmodem/zmodem_state.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/usb/usb_line.h"
#include "links/usb/usb_removed.h"
#include "logging/text_format.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/profile_store.h"
#include "platform/program_variant.h"
#include "platform/wake_fd.h"
#include "sim/build_kind.h"
#include "sim/usb_device_listener.h"
#include "sim/usb_fast_data_phase.h"

namespace fast_usb_test {

using Clock = std::chrono::steady_clock;
using sim::Bytes;
using enum TransferDirection;
using testing_support::PacketUsbDevice;

constexpr std::uint64_t kOffset = 1000;  // where the block lies in the file
constexpr std::size_t kTail = 3000;      // file bytes after the block: more than a padded packet
constexpr std::uint8_t kOldByte = 0xEE;  // what a download's file holds before it

// swlift's send thread ends every send, a FAST one too, with the longest read wait of the process.
std::string SwliftWaitCountLine() { return "WaitCount in readline() is " + std::to_string(g_nReadlineWaitCount.load()); }
// A send's 20 ms after every frame must not make the few-MiB cases slow; a receive's 5000 ms
// packet wait must stay long enough for a loaded machine's exchange thread (1 s real, 2.5 s in
// sanitizer builds).
constexpr double kSendSpeedUp = testing_support::kTimingIsFaithful ? 200 : 50;
constexpr double kReceiveSpeedUp = testing_support::kTimingIsFaithful ? 5 : 2;
constexpr std::uint32_t kLargeBlock = testing_support::kTimingIsFaithful ? (3u << 20) + 77 : (1u << 20) + 77;
constexpr auto kWokenWithin = testing_support::kTimingIsFaithful ? std::chrono::milliseconds(100)
                                                                   : std::chrono::milliseconds(5000);

std::uint8_t ExchangeByte(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 3); }

Bytes ExchangeContent(std::uint32_t /*address*/, std::uint32_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = ExchangeByte(i);
  return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count)};
}

// The exchange's side of one data phase, on a thread of its own until the test ends.
class Exchange {
 public:
  // link_fd: the exchange's end of the device; remove: pulls the device out.
  Exchange(int link_fd, std::function<void()> remove, TransferDirection direction, std::uint32_t block,
           sim::UsbFastFaults faults, std::uint8_t upload_service = 0x12)
      : record(std::make_shared<sim::UsbFastRecord>()) {
    phase_.link_fd = link_fd;
    phase_.stop_fd = stop_.Fd();
    phase_.block_size = block;
    phase_.service = direction == kSend ? upload_service : 0x13;
    phase_.upload = direction == kSend;
    phase_.remove_device = std::move(remove);
    thread_ = std::thread([this, hook = sim::UsbFastDataPhase(record, ExchangeContent, faults)] { hook(phase_); });
  }
  Exchange(PacketUsbDevice& device, TransferDirection direction, std::uint32_t block, sim::UsbFastFaults faults,
           std::uint8_t upload_service = 0x12)
      : Exchange(device.ExchangeFd(), [&device] { device.Remove(); }, direction, block, faults, upload_service) {}
  ~Exchange() { Stop(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Ends the exchange's side now (or waits for it to have ended by itself).
  void Stop() {
    stop_.Signal();
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<sim::UsbFastRecord> record;

 private:
  platform::WakeFd stop_;
  sim::DataPhase phase_;
  std::thread thread_;
};

// One FAST data phase through the transfer object, as a session runs it.
class FastUsbTest : public FastTransferTest {
 protected:
  explicit FastUsbTest(double send_speed_up = kSendSpeedUp, double receive_speed_up = kReceiveSpeedUp)
      : FastTransferTest(send_speed_up, LINK_USB, receive_speed_up) {}

  // The last data phase's trace lines from the first that is `from` on, without the per-frame and
  // per-packet ones.
  std::vector<std::string> TextsFrom(const std::string& from) const {
    std::vector<std::string> lines = PhaseLines();
    lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), from));
    std::erase_if(lines, [](const std::string& line) {
      return line.starts_with("USB Data Send ") || line.starts_with("> Curr[");
    });
    return lines;
  }
  [[nodiscard]] long CountLines(std::string_view prefix) const {
    const std::vector<std::string> lines = PhaseLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

};

// Whole blocks both ways: full frames only for a multiple of 1024, else the last frame the rest;
// a download's last packet padded or exact, only the block's bytes written. The counters count
// data bytes; the send's running total counts frame bytes (1030 a full frame).
TEST_F(FastUsbTest, WholeBlocksBothWays) {
  struct Case {
    std::uint32_t block;
    TransferDirection direction;
    sim::UsbFastFaults faults;
  };
  std::vector<Case> cases;
  for (const std::uint32_t block : {1u, 300u, 1023u, 1024u, 1025u, 3u * 1024u, kLargeBlock}) {
    cases.push_back({block, kSend, {}});
    cases.push_back({block, kReceive, {}});
    cases.push_back({block, kReceive, sim::UsbFastFaults{.pad_last_packet = false}});
  }
  cases.push_back({3000, kReceive, sim::UsbFastFaults{.extra_packets = 2}});
  cases.push_back({3000, kReceive, sim::UsbFastFaults{.stall = platform::Millis(1000)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + (c.direction == kSend ? " up" : " down") +
                 (c.faults.pad_last_packet ? " padded" : " exact") + " extra " +
                 std::to_string(c.faults.extra_packets));
    const bool upload = c.direction == kSend;
    const std::string path = MakeFile(kOffset + c.block + kTail, upload ? 0 : kOldByte);
    const Bytes before = testfiles::ReadFileBytes(path);
    PacketUsbDevice device;
    Exchange exchange(device, c.direction, c.block, c.faults);
    Ran ran;
    {
      UsbFastTransfer fast(device);
      ran = Run(c.direction, path, kOffset, c.block, fast);
    }
    exchange.Stop();
    EXPECT_EQ(ran.result, kTransferOk);
    EXPECT_EQ(ran.outcome.bytes_transferred, static_cast<long>(c.block));
    EXPECT_EQ(view_.Text(kControlTried), std::to_string(c.block) + " bytes");
    const Bytes after = testfiles::ReadFileBytes(path);
    const std::uint32_t frames = (c.block + 1023) / 1024;
    std::lock_guard guard(exchange.record->lock);
    if (upload) {
      EXPECT_EQ(after, before);
      ASSERT_EQ(exchange.record->uploaded_blocks.size(), 1u);
      EXPECT_EQ(exchange.record->uploaded_blocks[0], Slice(before, kOffset, c.block));
      EXPECT_EQ(exchange.record->frame_faults, std::vector<std::string>{});
      EXPECT_EQ(exchange.record->frame_classes, std::vector<std::uint8_t>(frames, 0x12));
      EXPECT_EQ(CountLines("USB Data Send "), static_cast<long>(frames));
      EXPECT_EQ(view_.position, static_cast<long>(c.block));
      const auto total = FormatText("TCP_FASTDataSend : total send : %u bytes", c.block + 6 * frames);
      EXPECT_EQ(TextsFrom("  Send File Data - USB").back(), total);
      continue;
    }
    EXPECT_EQ(exchange.record->downloads_sent, 1);
    EXPECT_EQ(CountLines("> Curr["), static_cast<long>(frames));
    EXPECT_EQ(view_.Text(kControlTransmitted), std::to_string(c.block) + " bytes");
    // A download writes inside its block only, whatever the exchange sends.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Slice(after, 0, kOffset), Slice(before, 0, kOffset));
    EXPECT_EQ(Slice(after, kOffset, c.block), ExchangeContent(0, c.block));
    EXPECT_EQ(Slice(after, kOffset + c.block, kTail), Slice(before, kOffset + c.block, kTail));
  }
}

// Every way a data phase fails: the Part's texts in order, -3 for the session, and a download
// never writes past its block.
TEST_F(FastUsbTest, EachWayADataPhaseFails) {
  struct Case {
    const char* name;
    TransferDirection direction;
    sim::UsbFastFaults faults;
    // The whole trace from the phase's status on, but the per-frame lines; a text that ends in a
    // line feed leaves an empty line behind it.
    std::vector<std::string> texts;
    std::size_t file_short_by = 0;   // an upload's file ends this many bytes before the block does
    int shorten_write = 0;
  };
  constexpr std::uint32_t kBlock = 5 * 1024 + 100;
  const std::vector<Case> cases = {
      {"a short packet inside the block", kReceive,
       sim::UsbFastFaults{.short_packet_at = 2048, .short_packet_bytes = 100},
       {"  Receive File Data - USB", "-----Start USB_FASTDataReceive()", "-----Start USB_FASTDataReceive()",
        " [ERROR] Total Length =2048", "", " [ERROR] ReadFromQ FAIL!! : PACKET LOSS (SIZE=100)", ""}},
      {"a short last packet", kReceive, sim::UsbFastFaults{.short_packet_at = 5 * 1024, .short_packet_bytes = 99},
       {"  Receive File Data - USB", "-----Start USB_FASTDataReceive()", "-----Start USB_FASTDataReceive()",
        " [ERROR] Total Length =5120", "", " [ERROR] ReadFromQ FAIL!! : PACKET LOSS (SIZE=99)", ""}},
      {"a packet longer than asked", kReceive, sim::UsbFastFaults{.long_packet_at = 1024},
       {"  Receive File Data - USB", "-----Start USB_FASTDataReceive()", "-----Start USB_FASTDataReceive()"}},
      {"no packet within the wait", kReceive, sim::UsbFastFaults{.stall = platform::Millis(600000)},
       {"  Receive File Data - USB", "-----Start USB_FASTDataReceive()", "-----Start USB_FASTDataReceive()",
        " [ERROR] Total Length =0", "", " [ERROR] ReadFromQ FAIL!! : PACKET LOSS (SIZE=0)", ""}},
      {"the device removed during a download", kReceive, sim::UsbFastFaults{.remove_after = 3 * 1024},
       {"  Receive File Data - USB", "-----Start USB_FASTDataReceive()", "-----Start USB_FASTDataReceive()",
        "USB Disconnected.................", ""}},
      {"a write that falls short", kSend, {},
       {"  Send File Data - USB", "-----Start USB_FASTDataSend()", "USB Disconnected or Write Error in USB_FASTSEND",
        ""},
       0, 2},
      {"a file shorter than its block", kSend, {},
       {"  Send File Data - USB", "-----Start USB_FASTDataSend()", "USB_FASTDataSend : file read error : -1!",
        "USB_FASTDataSend : file read error : -1!", "USB_FASTDataSend : file read error : -1!"},
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool upload = c.direction == kSend;
    const std::size_t file_size = kOffset + kBlock + kTail - (c.file_short_by > 0 ? kTail + c.file_short_by : 0);
    const std::string path = MakeFile(file_size, upload ? 0 : kOldByte);
    const Bytes before = testfiles::ReadFileBytes(path);
    PacketUsbDevice device;
    device.shorten_write = c.shorten_write;
    Exchange exchange(device, c.direction, kBlock, c.faults);
    Ran ran;
    {
      UsbFastTransfer fast(device);
      ran = Run(c.direction, path, kOffset, kBlock, fast);
    }
    exchange.Stop();
    EXPECT_EQ(ran.result, kTransferLinkLost);
    std::vector<std::string> texts = TextsFrom(upload ? "  Send File Data - USB" : "  Receive File Data - USB");
    for (std::size_t i = 0; i < std::min(texts.size(), c.texts.size()); ++i) {
      if (c.texts[i].ends_with('*') && texts[i].starts_with(c.texts[i].substr(0, c.texts[i].size() - 1))) {
        texts[i] = c.texts[i];
      }
    }
    EXPECT_EQ(texts, c.texts);
    const Bytes after = testfiles::ReadFileBytes(path);
    if (upload) {
      EXPECT_EQ(after, before);
      std::lock_guard guard(exchange.record->lock);
      EXPECT_EQ(exchange.record->frame_faults.size(), c.shorten_write > 0 ? 1u : 0u);
      if (c.file_short_by > 0) {
        ASSERT_EQ(exchange.record->uploaded_blocks.size(), 1u);
        EXPECT_EQ(exchange.record->uploaded_blocks[0], Slice(before, kOffset, 5 * 1024));
      }
      continue;
    }
    // Nothing outside the block was written, however the data phase ended.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Slice(after, 0, kOffset), Slice(before, 0, kOffset));
    EXPECT_EQ(Slice(after, kOffset + kBlock, kTail), Slice(before, kOffset + kBlock, kTail));
  }
}

// The frames on the wire: STX, the program's class, 0x15, the length high and low, the data, ETX.
TEST_F(FastUsbTest, TheFrameBytes) {
  const Bytes data(300, 0x41);
  const Bytes frame = BuildFastUsbFrame(0x12, data);
  ASSERT_EQ(frame.size(), 306u);
  EXPECT_EQ(Slice(frame, 0, 5), (Bytes{0x02, 0x12, 0x15, 0x01, 0x2C}));
  EXPECT_EQ(Slice(frame, 5, 300), data);
  EXPECT_EQ(frame.back(), 0x03);
  EXPECT_EQ(Slice(BuildFastUsbFrame(0x11, Bytes(1024, 0)), 0, 5), (Bytes{0x02, 0x11, 0x15, 0x04, 0x00}));
  EXPECT_EQ(BuildFastUsbFrame(0x12, Bytes{0x7F}), (Bytes{0x02, 0x12, 0x15, 0x00, 0x01, 0x7F, 0x03}));
}

// dbferry's texts of a whole upload, and that it writes every frame with the setup-packet write;
// the dialog shows data bytes while the trace counts frame bytes.
TEST_F(FastUsbTest, DbferrysUploadTexts) {
  constexpr std::uint32_t kBlock = 2048 + 300;
  const std::string path = MakeFile(kOffset + kBlock + kTail, 0);
  PacketUsbDevice device;
  Exchange exchange(device, kSend, kBlock, {});
  UsbFastTransfer fast(device);
  const Ran ran = Run(kSend, path, kOffset, kBlock, fast);
  exchange.Stop();
  EXPECT_EQ(ran.result, kTransferOk);
  const std::vector<std::string> lines = PhaseLines();
  const auto from = std::find(lines.begin(), lines.end(), "  Send File Data - USB");
  EXPECT_EQ(std::vector<std::string>(from, lines.end()),
            (std::vector<std::string>{"  Send File Data - USB", "-----Start USB_FASTDataSend()",
                                      "USB Data Send 1030 Byte", "USB Data Send 2060 Byte",
                                      "USB Data Send 2366 Byte", "TCP_FASTDataSend : total send : 2366 bytes",
                                      "TCP_FASTDataSend : total send : 2366 bytes"}));
  EXPECT_EQ(device.SetupPackets(), std::vector<bool>(3, false));
  EXPECT_EQ(ran.outcome.bytes_transferred, static_cast<long>(kBlock));
  EXPECT_EQ(view_.Text(kControlTried), "2348 bytes");
  EXPECT_EQ(view_.range, kBlock);
  EXPECT_EQ(ran.bytes_done, 0);
}

// dbferry's texts of a whole download: the start line, one "> Curr" line per packet with where it
// went in the file and its first ten bytes (all of a shorter last packet), the total.
TEST_F(FastUsbTest, DbferrysDownloadTexts) {
  constexpr std::uint32_t kBlock = 1024 + 4;
  const std::string path = MakeFile(kOffset + kBlock + kTail, kOldByte);
  PacketUsbDevice device;
  Exchange exchange(device, kReceive, kBlock, sim::UsbFastFaults{.pad_last_packet = false});
  UsbFastTransfer fast(device);
  const Ran ran = Run(kReceive, path, kOffset, kBlock, fast);
  exchange.Stop();
  EXPECT_EQ(ran.result, kTransferOk);
  const std::vector<std::string> lines = PhaseLines();
  const auto from = std::find(lines.begin(), lines.end(), "  Receive File Data - USB");
  EXPECT_EQ(std::vector<std::string>(from, lines.end()),
            (std::vector<std::string>{"  Receive File Data - USB", "-----Start USB_FASTDataReceive()",
                                      "-----Start USB_FASTDataReceive()",
                                      "> Curr[0x000003E8]  03 0A 11 18 1F 26 2D 34 3B 42",
                                      "> Curr[0x000007E8]  03 0A 11 18",
                                      "USB_FASTDataReceive : total send : 1028 bytes",
                                      "USB_FASTDataReceive : total send : 1028 bytes"}));
  EXPECT_EQ(view_.Text(kControlFileName), path);
  EXPECT_EQ(view_.Text(kControlFileSize), "1028 bytes");
  EXPECT_EQ(view_.position, kBlock);
}

// swlift sends the whole image with its own texts: the size first, no start trace, class 0x11,
// every frame announced with a setup packet and written with Write, the bytes transmitted shown
// and published, the total only on success.
TEST_F(FastUsbTest, SwliftsSend) {
  const platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  constexpr std::uint32_t kImage = 3000;
  {
    const std::string path = MakeFile(kImage, 0);
    PacketUsbDevice device;
    Exchange exchange(device, kSend, kImage, {}, 0x11);
    UsbFastTransfer fast(device);
    const Ran ran = Run(kSend, path, 0, 0, fast, &kSwliftSendForm);
    exchange.Stop();
    EXPECT_EQ(ran.result, kTransferOk);
    EXPECT_EQ(TextsFrom("USB_FASTDataSend : filesize : 3000 bytes"),
              (std::vector<std::string>{"USB_FASTDataSend : filesize : 3000 bytes", "  Send File Data - USB",
                                        "USB_FASTDataSend : total send : 3018 bytes",
                                        "USB_FASTDataSend : total send : 3018 bytes", SwliftWaitCountLine()}));
    EXPECT_EQ(device.SetupPackets(), std::vector<bool>(3, true));
    EXPECT_EQ(view_.Text(kControlTransmitted), "3000 bytes");
    EXPECT_EQ(ran.bytes_done, static_cast<long>(kImage));
    std::lock_guard guard(exchange.record->lock);
    EXPECT_EQ(exchange.record->frame_classes, std::vector<std::uint8_t>(3, 0x11));
    EXPECT_EQ(exchange.record->frame_faults, std::vector<std::string>{});
    ASSERT_EQ(exchange.record->uploaded_blocks.size(), 1u);
    EXPECT_EQ(exchange.record->uploaded_blocks[0], testfiles::ReadFileBytes(path));
  }
  {
    const std::string path = MakeFile(kImage, 0);
    PacketUsbDevice device;
    device.shorten_write = 1;
    Exchange exchange(device, kSend, kImage, {}, 0x11);
    UsbFastTransfer fast(device);
    const Ran ran = Run(kSend, path, 0, 0, fast, &kSwliftSendForm);
    exchange.Stop();
    EXPECT_EQ(ran.result, kTransferLinkLost);
    EXPECT_EQ(TextsFrom("  Send File Data - USB"),
              (std::vector<std::string>{"  Send File Data - USB", "Write Error in USB_FASTDataSend", "",
                                        SwliftWaitCountLine()}));
  }
}

// An empty image in swlift: no frame, a total of 0 bytes, success.
TEST_F(FastUsbTest, SwliftsEmptyImage) {
  const platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  const std::string path = MakeFile(0, 0);
  PacketUsbDevice device;
  Exchange exchange(device, kSend, 0, {}, 0x11);
  UsbFastTransfer fast(device);
  const Ran ran = Run(kSend, path, 0, 0, fast, &kSwliftSendForm);
  exchange.Stop();
  EXPECT_EQ(ran.result, kTransferOk);
  EXPECT_EQ(device.SetupPackets(), std::vector<bool>{});
  EXPECT_EQ(CountLines("USB_FASTDataSend : total send : 0 bytes"), 2);
}

// Real time here: the upload must still be sending when the cancel comes.
// Real time: the 20 ms after every frame keep an upload going while the exchange acts.
class FastUsbRealTimeTest : public FastUsbTest {
 protected:
  FastUsbRealTimeTest() : FastUsbTest(1, 1) {}
};

// The device pulled out during an upload ends it at the next pass with the removal text: dbferry
// writes its total line first, swlift its own removal text and no total.
TEST_F(FastUsbRealTimeTest, ARemovalEndsAnUploadAtTheNextPass) {
  constexpr std::uint32_t kBlock = 64 * 1024;
  struct Case {
    const SendForm* form;
    std::vector<std::string> texts;  // from "  Send File Data - USB" on, but the per-frame lines
  };
  const std::vector<Case> cases = {
      {&kDbferrySendForm,
       {"  Send File Data - USB", "-----Start USB_FASTDataSend()", "TCP_FASTDataSend : total send : *",
        "TCP_FASTDataSend : total send : *", "USB Disconnected.................", ""}},
      {&kSwliftSendForm,
       {"  Send File Data - USB", "RemoveTOVBRIX CHECK() : USB Disconnected.................", "",
        SwliftWaitCountLine()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form == &kSwliftSendForm ? "swlift" : "dbferry");
    const bool swlift = c.form == &kSwliftSendForm;
    const platform::ScopedProgramVariant variant(swlift ? platform::kSwliftVariant : platform::kDbferryVariant);
    const std::string path = MakeFile(kBlock, 0);
    PacketUsbDevice device;
    Exchange exchange(device, kSend, kBlock, sim::UsbFastFaults{.remove_after = 3 * 1024}, swlift ? 0x11 : 0x12);
    UsbFastTransfer fast(device);
    const Ran ran = Run(kSend, path, 0, swlift ? 0 : kBlock, fast, c.form);
    exchange.Stop();
    EXPECT_EQ(ran.result, kTransferLinkLost);
    std::vector<std::string> texts = TextsFrom("  Send File Data - USB");
    if (texts.size() > 3 && texts[2].starts_with("TCP_FASTDataSend : total send : ")) {
      texts[2] = texts[3] = "TCP_FASTDataSend : total send : *";
    }
    EXPECT_EQ(texts, c.texts);
    std::lock_guard guard(exchange.record->lock);
    ASSERT_EQ(exchange.record->uploaded_blocks.size(), 1u);
    EXPECT_LT(exchange.record->uploaded_blocks[0].size(), kBlock);
  }
}

// A cancel ends a download stalled in its read, and an upload in its pauses, at once, and the
// transfer has failed.
TEST_F(FastUsbRealTimeTest, CancelEndsAStalledTransferAtOnce) {
  struct Case {
    const char* name;
    TransferDirection direction;
    sim::UsbFastFaults faults;
    std::uint32_t block;
  };
  const std::vector<Case> cases = {
      {"download, nothing comes", kReceive, sim::UsbFastFaults{.stall = platform::Millis(600000)}, 4096},
      {"upload, in its pauses", kSend, {}, 4u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeFile(c.block, c.direction == kSend ? 0 : kOldByte);
    PacketUsbDevice device;
    Exchange exchange(device, c.direction, c.block, c.faults);
    UsbFastTransfer fast(device);
    const std::string phase_status = c.direction == kSend ? "  Send File Data - USB" : "  Receive File Data - USB";
    std::chrono::nanoseconds stop_took{};
    const Ran ran = Run(c.direction, path, 0, c.block, fast, nullptr, [&](CZmodem& transfer) {
      const auto give_up = Clock::now() + std::chrono::seconds(30);
      while (CountLines(phase_status) == 0) {
        ASSERT_LT(Clock::now(), give_up) << "the data phase never began";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the read or the pauses
      const auto asked = Clock::now();
      transfer.Stop();
      stop_took = Clock::now() - asked;
    });
    exchange.Stop();
    EXPECT_EQ(ran.result, kTransferLinkLost);
    EXPECT_LT(stop_took, kWokenWithin);
  }
}

sim::UsbLibraryFaults ShortenedWrite(int write) {
  sim::UsbLibraryFaults faults;
  faults.shortened_write = write;
  return faults;
}

// The same data phases through the session's real device line: the vendor library the setting
// names (the simulated one) and its device, whose other end the exchange's side uses.
class FastUsbLineTest : public FastTransferTest {
 protected:
  FastUsbLineTest() : FastTransferTest(kSendSpeedUp, LINK_USB, kReceiveSpeedUp) {
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
    g_bUsbRemoved = false;
  }
  ~FastUsbLineTest() override {
    line_.Close();
    platform::InstallProfile(nullptr);
    g_bUsbRemoved = false;
  }

  // Opens the device through the library; false when it did not come.
  [[nodiscard]] bool Open(sim::UsbLibraryFaults faults = {}) {
    // One listener at a time: the one that goes removes its socket.
    peer_.reset();
    listener_.reset();
    listener_ = std::make_unique<sim::UsbDeviceListener>(sim::UsbSimSocketPath(), faults);
    if (!line_.Open([] {})) return false;
    peer_ = listener_->Accept(std::chrono::seconds(10));
    return peer_ != nullptr;
  }
  [[nodiscard]] std::unique_ptr<Exchange> StartExchange(TransferDirection direction, std::uint32_t block,
                                                        sim::UsbFastFaults faults, std::uint8_t service = 0x12) {
    return std::make_unique<Exchange>(peer_->DataFd(), [this] { peer_->Remove(); }, direction, block, faults, service);
  }

  platform::MemoryProfileStore profile_;
  std::unique_ptr<sim::UsbDeviceListener> listener_;
  std::unique_ptr<sim::UsbDevicePeer> peer_;
  UsbLine line_;
};

// Whole blocks both ways, the device pulled out during a download (the library's notice, then its
// calls fail) and a write the library shortened, each with its texts.
TEST_F(FastUsbLineTest, DataPhasesThroughTheLibrary) {
  constexpr std::uint32_t kBlock = 3 * 1024 + 1;
  struct Case {
    const char* name;
    TransferDirection direction;
    sim::UsbFastFaults faults;
    sim::UsbLibraryFaults library;
    int result;
    std::vector<std::string> texts;  // the trace from the phase's status on, but the per-frame lines
  };
  const std::vector<Case> cases = {
      {"upload", kSend, {}, {}, kTransferOk,
       {"  Send File Data - USB", "-----Start USB_FASTDataSend()", "TCP_FASTDataSend : total send : 3097 bytes",
        "TCP_FASTDataSend : total send : 3097 bytes"}},
      {"download", kReceive, {}, {}, kTransferOk,
       {"  Receive File Data - USB", "-----Start USB_FASTDataReceive()", "-----Start USB_FASTDataReceive()",
        "USB_FASTDataReceive : total send : 3073 bytes", "USB_FASTDataReceive : total send : 3073 bytes"}},
      {"download, the device pulled out", kReceive, sim::UsbFastFaults{.remove_after = 2048}, {}, kTransferLinkLost,
       {"  Receive File Data - USB", "-----Start USB_FASTDataReceive()", "-----Start USB_FASTDataReceive()",
        "USB Disconnected.................", ""}},
      {"upload, a write shortened", kSend, {}, ShortenedWrite(2), kTransferLinkLost,
       {"  Send File Data - USB", "-----Start USB_FASTDataSend()", "USB Disconnected or Write Error in USB_FASTSEND",
        ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool upload = c.direction == kSend;
    const std::string path = MakeFile(kOffset + kBlock + kTail, upload ? 0 : kOldByte);
    const Bytes before = testfiles::ReadFileBytes(path);
    ASSERT_TRUE(Open(c.library));
    const std::unique_ptr<Exchange> exchange = StartExchange(c.direction, kBlock, c.faults);
    Ran ran;
    {
      UsbFastTransfer fast(line_);
      ran = Run(c.direction, path, kOffset, kBlock, fast);
    }
    exchange->Stop();
    line_.Close();
    EXPECT_EQ(ran.result, c.result);
    std::vector<std::string> texts = PhaseLines();
    texts.erase(texts.begin(), std::find(texts.begin(), texts.end(), c.texts.front()));
    std::erase_if(texts, [](const std::string& line) {
      return line.starts_with("USB Data Send ") || line.starts_with("> Curr[") || line.starts_with("USB : ");
    });
    EXPECT_EQ(texts, c.texts);
    const Bytes after = testfiles::ReadFileBytes(path);
    if (upload) {
      EXPECT_EQ(after, before);
      if (c.result != kTransferOk) continue;
      std::lock_guard guard(exchange->record->lock);
      ASSERT_EQ(exchange->record->uploaded_blocks.size(), 1u);
      EXPECT_EQ(exchange->record->uploaded_blocks[0], Slice(before, kOffset, kBlock));
      EXPECT_EQ(exchange->record->frame_faults, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Slice(after, 0, kOffset), Slice(before, 0, kOffset));
    EXPECT_EQ(Slice(after, kOffset + kBlock, kTail), Slice(before, kOffset + kBlock, kTail));
    if (c.result == kTransferOk) {
      EXPECT_EQ(Slice(after, kOffset, kBlock), ExchangeContent(0, kBlock));
    }
  }
}

// swlift announces every frame with a setup packet, as the library records it: 0x43, 0x13, the
// frame's length, 0, the frame's first byte (STX), 0, ahead of the frame's own write.
TEST_F(FastUsbLineTest, SwliftsSetupPacketsReachTheLibrary) {
  const platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  constexpr std::uint32_t kImage = 2048 + 300;
  const std::string path = MakeFile(kImage, 0);
  ASSERT_TRUE(Open());
  const std::unique_ptr<Exchange> exchange = StartExchange(kSend, kImage, {}, 0x11);
  Ran ran;
  {
    UsbFastTransfer fast(line_);
    ran = Run(kSend, path, 0, 0, fast, &kSwliftSendForm);
  }
  exchange->Stop();
  EXPECT_EQ(ran.result, kTransferOk);
  const std::vector<sim::UsbSetupPacket> expected = {
      {0x43, 0x13, 1030, 0, 0x02, 0, 0}, {0x43, 0x13, 1030, 0, 0x02, 0, 1}, {0x43, 0x13, 306, 0, 0x02, 0, 2}};
  EXPECT_EQ(peer_->SetupPackets(), expected);
  std::lock_guard guard(exchange->record->lock);
  EXPECT_EQ(exchange->record->frame_classes, std::vector<std::uint8_t>(3, 0x11));
  ASSERT_EQ(exchange->record->uploaded_blocks.size(), 1u);
  EXPECT_EQ(exchange->record->uploaded_blocks[0], testfiles::ReadFileBytes(path));
}

}  // namespace fast_usb_test
