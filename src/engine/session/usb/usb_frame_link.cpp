#include "engine/session/usb/usb_frame_link.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/core/frame_dump.h"
#include "engine/core/frames.h"
#include "engine/core/session_buffers.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/program_variant.h"

namespace {

// Where the frame at the front of a read ends by the acceptance rule (a frame without payload is
// four bytes, one with payload its length byte plus five); the whole read when no rule fits.
std::size_t FrameEnd(std::span<const std::uint8_t> read) {
  if (read.size() >= 4 && IsValidFrame(read.first(4))) return 4;
  if (read.size() >= 5) {
    const std::size_t with_payload = static_cast<std::size_t>(read[3]) + 5;
    if (with_payload <= read.size() && IsValidFrame(read.first(with_payload))) return with_payload;
  }
  return read.size();
}

// A read of exactly one frame.
bool IsWholeFrame(std::span<const std::uint8_t> read) { return read.size() >= 4 && FrameEnd(read) == read.size() && IsValidFrame(read); }

}  // namespace

FrameSend UsbFlushSendBuffer(UsbPacketLine& line) {
  const PendingBytes pending = g_SendBuffer.Pending();
  const int count = static_cast<int>(pending.bytes.size());
  const int written = line.Write(pending.bytes);
  g_SendBuffer.DropSent(pending.generation, count);
  if (written == 1) {
    AddStatusLine(FormatFrameDump(FormatText("WriteData[%d]:", count), pending.bytes));
    return FrameSend::kSent;
  }
  // A removed device fails its writes as the library's short count too.
  if (written < 0 || line.Removed()) return FrameSend::kFailed;
  AddStatusLine(kUsbShortWriteLine);
  return FrameSend::kShort;
}

bool UsbFrameLink::IsLinkLost() {
  if (!line_.Removed()) return false;
  if (!removal_reported_) AddStatusLine("USB device was removed");
  removal_reported_ = true;
  return true;
}

FrameSend UsbFrameLink::SendFrame(std::span<const std::uint8_t> frame) {
  return AppendToSendBuffer(frame) ? UsbFlushSendBuffer(line_) : FrameSend::kFailed;
}

int UsbFrameLink::ReceiveFrame(std::span<std::uint8_t> window) {
  tail_.clear();
  std::vector<std::uint8_t> read;
  if (!kept_frame_.empty()) {
    read.swap(kept_frame_);
  } else {
    std::array<std::uint8_t, kFrameWindow> buffer{};
    const int n = line_.ReadWithin(buffer, kUsbFrameWait);
    if (n <= 0) return -1;
    read.assign(buffer.begin(), buffer.begin() + n);
  }
  // A kept frame may be longer than the window: what does not fit is behind the frame anyway.
  const std::size_t count = std::min(read.size(), window.size());
  std::copy_n(read.begin(), count, window.begin());
  const std::size_t end = FrameEnd(std::span<const std::uint8_t>(read).first(count));
  tail_.assign(read.begin() + static_cast<std::ptrdiff_t>(end), read.end());
  return static_cast<int>(count);
}

std::vector<std::uint8_t> UsbFrameLink::TakeTail() { return std::exchange(tail_, {}); }

void UsbFrameLink::DiscardReceived() {
  console_.Clear();
  kept_frame_.clear();
}

// ENTER is typed alone; anything longer is the password, whose answer may be the negotiation's
// first frame.
bool UsbFrameLink::SendConsoleText(std::string_view text) {
  kept_frame_.clear();
  if (text.size() > 1) console_.KeepFrames(true);
  return AppendToSendBuffer(BuildConsoleWrapper(text)) && UsbFlushSendBuffer(line_) == FrameSend::kSent;
}

// dbferry pauses before each read and then reads what is there; swlift reads without a pause and
// lets the read wait instead, and ends the wait on a read without a whole wrapper's worth. A frame
// is shorter than a wrapper (NEGO_START has four bytes): a short read that is one frame is looked
// at like any other, so that the negotiation's first frame is kept even where the wait ends.
std::optional<std::string> UsbFrameLink::ReadConsoleText() {
  const bool short_read_fails = platform::Variant().usb_prompt_short_read_fails;
  std::array<std::uint8_t, kUsbConsoleReadSize> buffer{};
  const int n = line_.ReadWithin(buffer, short_read_fails ? kUsbPromptReadWait : platform::Millis{0});
  const std::span<const std::uint8_t> read = std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(std::max(n, 0)));
  const bool short_read = short_read_fails && n < static_cast<int>(kConsoleWrapperOverhead);
  if (short_read && !IsWholeFrame(read)) return std::nullopt;
  if (n <= 0) return std::string();
  UsbConsoleReader::Cut cut = console_.Feed(read);
  std::string text;
  for (const std::string& piece : cut.texts) text += piece;
  if (cut.frame) {
    // The frame waits here for the negotiation; its start byte tells the login that it came.
    kept_frame_ = std::move(*cut.frame);
    text.push_back(static_cast<char>(STX));
  } else if (short_read) {
    return std::nullopt;
  }
  return text;
}

// The console's text is the login's alone; a frame in it was kept when it was read.
void UsbFrameLink::PutBack(std::string_view) {}
