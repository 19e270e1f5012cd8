#include "engine/fast/fast_usb.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "engine/fast/fast_piece.h"
#include "engine/zmodem/send_form.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"

namespace {

using fast::kFailed;
using fast::kFileWriteFailed;
using fast::StatusLineAndTrace;

// The exchange has no flow control on its FAST frames but time: it takes fifty frames a second.
constexpr platform::Millis kFramePause{20};
// How long a receive waits for the exchange's next packet before it counts as lost.
constexpr platform::Millis kPacketWait{5000};
// While packets stream the trace's lines are gathered; a packet that has not come within this
// time sends them to the file before the rest of the wait.
constexpr platform::Millis kFlushAfter{50};
constexpr std::size_t kCurrBytes = 10;  // bytes of each received packet shown in the trace

// A trace line built by hand in a buffer of its own: FAST writes one per packet or frame, and
// those lines must cost no formatting or allocation.
class PacketTraceLine {
 public:
  PacketTraceLine& Text(std::string_view text) {
    for (const char c : text) Put(c);
    return *this;
  }
  PacketTraceLine& Hex(std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) Put(kHex[(value >> shift) & 0x0F]);
    return *this;
  }
  PacketTraceLine& Decimal(std::uint32_t value) {
    std::array<char, 10> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) Put(digits[--count]);
    return *this;
  }
  [[nodiscard]] std::string_view View() const { return {line_.data(), length_}; }

 private:
  static constexpr char kHex[] = "0123456789ABCDEF";
  void Put(char c) {
    if (length_ < line_.size()) line_[length_++] = c;
  }

  std::array<char, 64> line_{};
  std::size_t length_ = 0;
};

// "> Curr[0x%08X] " and the packet's first bytes, each as " %02X": where a received packet went
// in the file and how it began, so a trace can be matched with the exchange's log.
void TraceReceivedPacket(std::uint64_t file_position, std::span<const std::uint8_t> packet) {
  PacketTraceLine line;
  line.Text("> Curr[0x").Hex(static_cast<std::uint32_t>(file_position), 8).Text("] ");
  for (const std::uint8_t byte : packet.first(std::min(kCurrBytes, packet.size()))) line.Text(" ").Hex(byte, 2);
  WriteTrace(line.View());
}

// "USB Data Send %ld Byte" with the frame bytes sent so far.
void TraceSentFrames(std::uint32_t frame_total) {
  WriteTrace(PacketTraceLine().Text("USB Data Send ").Decimal(frame_total).Text(" Byte").View());
}

// One data phase over the device: its counters and texts.
class FastUsbRun {
 public:
  FastUsbRun(CZmodem& transfer, UsbFastDevice& device, const std::atomic<bool>& cancelled, platform::Event& cancel)
      : t_(transfer),
        st_(transfer.State()),
        display_(transfer.Display()),
        device_(device),
        cancelled_(cancelled),
        cancel_(cancel) {}

  int USB_FASTDataSend();
  int USB_FASTDataReceive();

 private:
  // True when the pause ran out; false when the transfer was cancelled.
  bool PauseUnlessCancelled(platform::Millis pause) {
    if (cancelled_) return false;
    // A pause the sped-up clock of a test has made nothing costs no wait: the 16384 frames of a
    // 16 MiB block would each pay a timer's slack.
    if (pause.count() <= 0 || platform::ToRealTime(pause) < std::chrono::microseconds(1)) return true;
    FlushTrace();
    return !cancel_.Wait(pause);
  }

  CZmodem& t_;
  ZmodemState& st_;
  ZmodemDisplay& display_;
  UsbFastDevice& device_;
  const std::atomic<bool>& cancelled_;
  platform::Event& cancel_;
  std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kFastUsbFrameData + kFastUsbFrameOverhead);
};

int FastUsbRun::USB_FASTDataSend() {
  const SendForm& form = t_.Request().send_form != nullptr ? *t_.Request().send_form : kDbferrySendForm;
  if (!PauseUnlessCancelled(fast::kOpeningPause)) return kFailed;
  BlockFile& file = t_.DataFile();
  if (!file.IsOpen()) return kFailed;
  const std::uint32_t block = file.Size();
  if (fast::HasText(form.fast_usb_filesize_line)) AddStatusLine(FormatText(form.fast_usb_filesize_line, block));
  display_.SetRange(block);
  t_.MarkDataStart();
  display_.ShowStatus("  Send File Data - USB");
  if (fast::HasText(form.fast_usb_start_trace)) WriteTrace(form.fast_usb_start_trace);
  if (!PauseUnlessCancelled(form.fast_usb_start_pause)) return kFailed;

  // The data bytes sent, and the frame bytes the exchange's technicians count (1030 a full frame).
  std::uint32_t sent = 0;
  std::uint32_t frame_total = 0;
  int read_failures = 0;
  std::array<std::uint8_t, kFastUsbFrameData> data{};
  const TraceBatch batch;
  while (sent < block && !device_.Removed()) {
    if (cancelled_) return kFailed;
    // Exactly the block: full frames, the last one the rest. A file shorter than the block reads
    // as a failure (the file reads ahead in large pieces; a frame is cut from memory).
    const std::span<std::uint8_t> wanted(data.data(), std::min<std::size_t>(kFastUsbFrameData, block - sent));
    const long n = file.ReadAt(sent, wanted);
    if (n <= 0) {
      AddStatusLine(FormatText("USB_FASTDataSend : file read error : %d!", static_cast<int>(n)));
      if (++read_failures == fast::kReadFailuresInARow) return kFailed;
      continue;
    }
    read_failures = 0;
    BuildFastUsbFrame(form.fast_usb_frame_class, wanted.first(static_cast<std::size_t>(n)), frame_);
    if (device_.WriteFrame(frame_, form.fast_usb_setup_packet) != static_cast<int>(frame_.size())) {
      AddStatusLine(form.fast_usb_write_error_line);
      return kFailed;
    }
    if (!PauseUnlessCancelled(kFramePause)) return kFailed;
    sent += static_cast<std::uint32_t>(n);
    frame_total += static_cast<std::uint32_t>(frame_.size());
    TraceSentFrames(frame_total);
    fast::CountSentPiece(t_, form, n, static_cast<long>(sent));
    display_.SetPosition(st_.lTxPosition);
  }
  if (!PauseUnlessCancelled(form.fast_usb_after_loop_pause)) return kFailed;
  const std::string total_line = FormatText(form.fast_usb_total_line, frame_total);
  if (form.fast_usb_total_before_removal_test) StatusLineAndTrace(total_line);
  if (device_.Removed()) {
    AddStatusLine(form.fast_usb_removed_line);
    return kFailed;
  }
  if (!form.fast_usb_total_before_removal_test) StatusLineAndTrace(total_line);
  if (!PauseUnlessCancelled(form.fast_usb_closing_pause)) return kFailed;
  return 0;
}

int FastUsbRun::USB_FASTDataReceive() {
  constexpr std::string_view kRemoved = "USB Disconnected.................\n";
  if (!PauseUnlessCancelled(fast::kOpeningPause)) return kFailed;
  BlockFile& file = t_.DataFile();
  if (!file.IsOpen()) return kFileWriteFailed;
  const std::uint32_t block = file.Size();
  fast::BeginReceive(t_, "  Receive File Data - USB", "-----Start USB_FASTDataReceive()");

  std::array<std::uint8_t, kFastUsbFrameData> packet{};
  const TraceBatch batch;
  while (st_.lRxFileOffset < static_cast<long>(block)) {
    if (cancelled_) return kFailed;
    if (device_.Removed()) {
      AddStatusLine(kRemoved);
      return kFailed;
    }
    const auto offset = static_cast<std::uint32_t>(st_.lRxFileOffset);
    const std::uint32_t rest = block - offset;
    // A stalled exchange leaves a trace that is complete.
    int n = device_.ReadData(packet, kFlushAfter, cancelled_);
    if (n == 0 && !cancelled_) {
      FlushTrace();
      n = device_.ReadData(packet, kPacketWait - kFlushAfter, cancelled_);
    }
    if (cancelled_) return kFailed;
    if (n < 0) {
      if (device_.Removed()) AddStatusLine(kRemoved);
      return kFailed;
    }
    // The exchange sends packets of 1024 bytes; the block's last one may be padded to 1024 or
    // carry just the rest. Only the block's bytes are kept. Anything else is a lost packet, and
    // so is nothing within the wait.
    const bool whole = n == static_cast<int>(kFastUsbFrameData) ||
                       (rest < kFastUsbFrameData && n == static_cast<int>(rest));
    if (!whole) {
      AddStatusLine(FormatText(" [ERROR] Total Length =%d\n", static_cast<int>(st_.lRxFileOffset)));
      AddStatusLine(FormatText(" [ERROR] ReadFromQ FAIL!! : PACKET LOSS (SIZE=%d)\n", n));
      return kFailed;
    }
    st_.nRxCount = n;
    const std::span<const std::uint8_t> got(packet.data(), static_cast<std::size_t>(n));
    TraceReceivedPacket(file.FileOffset(offset), got);
    const std::span<const std::uint8_t> kept = got.first(std::min<std::size_t>(got.size(), rest));
    if (!file.WriteAt(offset, kept)) return kFileWriteFailed;
    fast::CountReceivedPiece(t_, static_cast<long>(kept.size()));
  }
  if (!file.Flush()) return kFileWriteFailed;
  if (device_.Removed()) {
    AddStatusLine(kRemoved);
    return kFailed;
  }
  StatusLineAndTrace(
      FormatText("USB_FASTDataReceive : total send : %u bytes", static_cast<unsigned>(st_.lFileBytes)));
  if (!PauseUnlessCancelled(fast::kClosingPause)) return kFailed;
  return 0;
}

}  // namespace

void BuildFastUsbFrame(std::uint8_t service_class, std::span<const std::uint8_t> data,
                       std::vector<std::uint8_t>& frame) {
  frame.resize(data.size() + kFastUsbFrameOverhead);
  frame[0] = 0x02;
  frame[1] = service_class;
  frame[2] = 0x15;
  frame[3] = static_cast<std::uint8_t>(data.size() >> 8);
  frame[4] = static_cast<std::uint8_t>(data.size() & 0xFF);
  std::copy(data.begin(), data.end(), frame.begin() + 5);
  frame.back() = 0x03;
}

std::vector<std::uint8_t> BuildFastUsbFrame(std::uint8_t service_class, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> frame;
  BuildFastUsbFrame(service_class, data, frame);
  return frame;
}

UsbFastTransfer::UsbFastTransfer(UsbFastDevice& device) : device_(device) {}

UsbFastTransfer::~UsbFastTransfer() = default;

int UsbFastTransfer::Run(CZmodem& transfer, TransferDirection direction) {
  // A cancel of an earlier data phase is forgotten; the owner asks for the stop before it cancels,
  // so a cancel of this one that came before Run is seen here.
  cancelled_ = false;
  cancel_event_.Reset();
  if (transfer.StopRequested()) Cancel();
  FastUsbRun run(transfer, device_, cancelled_, cancel_event_);
  return direction == TransferDirection::kSend ? run.USB_FASTDataSend() : run.USB_FASTDataReceive();
}

void UsbFastTransfer::Cancel() {
  cancelled_ = true;
  cancel_event_.Set();
}
