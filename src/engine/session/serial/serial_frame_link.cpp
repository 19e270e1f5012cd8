#include "engine/session/serial/serial_frame_link.h"

#include <array>
#include <vector>

#include "engine/core/frame_dump.h"
#include "engine/core/session_buffers.h"
#include "engine/session/read_dump.h"
#include "links/serial/serial_line.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/clock.h"

namespace {

constexpr int kReceiveCycleLimit = 10;
constexpr platform::Millis kReceivePause{500};
constexpr int kConsoleReadSize = 256;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

MaskedReadLog MakeReadDumps() { return MaskedReadLog(MaskedReadLog::Form::kDump, "ReadData", ReportReadDump); }

bool SerialFlushSendBuffer(SerialLine& line) {
  const PendingBytes pending = g_SendBuffer.Pending();
  if (!line.Write(pending.bytes)) return false;
  AddStatusLine(FormatFrameDump(FormatText("WriteData[%d]:", static_cast<int>(pending.bytes.size())), pending.bytes));
  g_SendBuffer.DropSent(pending.generation, static_cast<int>(pending.bytes.size()));
  return true;
}

int SerialReceiveFrame(SerialLine& line, std::span<std::uint8_t> window, MaskedReadLog& dumps) {
  // A frame that arrived with the previous one is returned before the line is read again.
  if (g_RecvBuffer.Count() > 0) {
    const int pending = g_RecvBuffer.CutFrame(FrameScan::kSerial, window);
    if (pending != kFrameCutNone) return pending;
  }
  int empty_cycles = 0;
  int partial_cycles = 0;
  std::vector<std::uint8_t> chunk;
  while (true) {
    chunk.resize(static_cast<std::size_t>(std::max(g_RecvBuffer.Capacity() - g_RecvBuffer.Count(), 0)));
    const int n = chunk.empty() ? 0 : line.Read(chunk.data(), static_cast<int>(chunk.size()));
    if (n > 0) {
      const std::span<const std::uint8_t> received(chunk.data(), static_cast<std::size_t>(n));
      dumps.Add(received);
      g_RecvBuffer.Append(received);
      const int cut = g_RecvBuffer.CutFrame(FrameScan::kSerial, window);
      if (cut != kFrameCutNone) return cut;
      ++partial_cycles;
    } else {
      ++empty_cycles;
    }
    if (empty_cycles >= kReceiveCycleLimit || partial_cycles >= kReceiveCycleLimit) return -1;
    platform::Pause(kReceivePause);
    AddStatusLine(n > 0 ? ".  " : ".");
  }
}

// Console text is taken from the line directly, at most n bytes at a time; whatever else waits
// stays in the line for the next read, so neither the receive buffer nor the receive queue holds
// console bytes that the frame receiver would later mistake for pending input.
int SerialReadBytes(SerialLine& line, std::uint8_t* buffer, int n) {
  const int read = line.Read(buffer, n);
  return read > 0 ? read : -1;
}

bool SerialFrameLink::IsLinkLost() { return line_.CallDown(); }

FrameSend SerialFrameLink::SendFrame(std::span<const std::uint8_t> frame) {
  return AppendToSendBuffer(frame) && SerialFlushSendBuffer(line_) ? FrameSend::kSent : FrameSend::kFailed;
}

int SerialFrameLink::ReceiveFrame(std::span<std::uint8_t> window) {
  return SerialReceiveFrame(line_, window, read_dumps_);
}

void SerialFrameLink::FlushReadDumps() { read_dumps_.Flush(); }

void SerialFrameLink::DiscardReceived() { (void)line_.PurgeRx(); }

bool SerialFrameLink::SendConsoleText(std::string_view text) {
  return AppendToSendBuffer(AsBytes(text)) && SerialFlushSendBuffer(line_);
}

// The bytes go where the frame receiver takes its pending input from, dumped as any read is.
void SerialFrameLink::PutBack(std::string_view received) {
  const std::span<const std::uint8_t> bytes = AsBytes(received);
  read_dumps_.Add(bytes);
  g_RecvBuffer.Append(bytes);
}

std::optional<std::string> SerialFrameLink::ReadConsoleText() {
  std::array<std::uint8_t, kConsoleReadSize> bytes{};
  const int n = SerialReadBytes(line_, bytes.data(), static_cast<int>(bytes.size()));
  if (n <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
}
