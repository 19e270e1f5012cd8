#include "engine/session/serial_session_link.h"

#include <array>
#include <vector>

#include "engine/core/frame_dump.h"
#include "engine/core/session_buffers.h"
#include "engine/session/session_state.h"
#include "links/serial/serial_port.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace {

constexpr int kReceiveCycleLimit = 10;
constexpr platform::Millis kReceivePause{500};
constexpr int kConsoleReadSize = 256;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The dump of each read: a trace line, in swlift a status line.
void ReadDumpLine(std::string_view dump) {
  if (platform::Variant().reads_reported_as_status) {
    AddStatusLine(dump);
  } else {
    WriteTrace(dump);
  }
}

}  // namespace

MaskedReadLog MakeReadDumps() { return MaskedReadLog(MaskedReadLog::Form::kDump, "ReadData", ReadDumpLine); }

bool IsModemLinkLost() {
  return platform::Profile().Get(settings::kConnectionType) == settings::kConnectionModem && !g_bModemConnected.load();
}

bool SerialFlushSendBuffer(CSerialPort& port) {
  const std::vector<std::uint8_t> pending = g_SendBuffer.Pending();
  if (!port.WritePort(pending)) return false;
  AddStatusLine(FormatFrameDump(FormatText("WriteData[%d]:", static_cast<int>(pending.size())), pending));
  g_SendBuffer.Drop(static_cast<int>(pending.size()));
  return true;
}

int SerialReceiveFrame(CSerialPort& port, std::span<std::uint8_t> window, MaskedReadLog& dumps) {
  // A frame that arrived with the previous one is returned before the port is read again.
  if (g_RecvBuffer.Count() > 0) {
    const int pending = g_RecvBuffer.CutFrame(FrameScan::kSerial, window);
    if (pending != kFrameCutNone) return pending;
  }
  int empty_cycles = 0;
  int partial_cycles = 0;
  std::vector<std::uint8_t> chunk;
  while (true) {
    chunk.resize(static_cast<std::size_t>(std::max(g_RecvBuffer.Capacity() - g_RecvBuffer.Count(), 0)));
    const int n = chunk.empty() ? 0 : port.ReadPort(chunk.data(), static_cast<int>(chunk.size()));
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

// Console text is taken from the port directly, at most n bytes at a time; whatever else waits
// stays in the port for the next read, so neither the receive buffer nor the receive queue holds
// console bytes that the frame receiver would later mistake for pending input.
int SerialReadBytes(CSerialPort& port, std::uint8_t* buffer, int n) {
  const int read = port.ReadPort(buffer, n);
  return read > 0 ? read : -1;
}

bool SerialSessionLink::IsLinkLost() { return IsModemLinkLost(); }

bool SerialSessionLink::SendFrame(std::span<const std::uint8_t> frame) {
  return AppendToSendBuffer(frame) && SerialFlushSendBuffer(port_);
}

int SerialSessionLink::ReceiveFrame(std::span<std::uint8_t> window) {
  return SerialReceiveFrame(port_, window, read_dumps_);
}

void SerialSessionLink::FlushReadDumps() { read_dumps_.Flush(); }

void SerialSessionLink::DiscardReceived() { (void)port_.PurgeRx(); }

bool SerialSessionLink::SendConsoleText(std::string_view text) {
  return AppendToSendBuffer(AsBytes(text)) && SerialFlushSendBuffer(port_);
}

// The bytes go where the frame receiver takes its pending input from, dumped as any read is.
void SerialSessionLink::PutBack(std::string_view received) {
  const std::span<const std::uint8_t> bytes = AsBytes(received);
  read_dumps_.Add(bytes);
  g_RecvBuffer.Append(bytes);
}

std::optional<std::string> SerialSessionLink::ReadConsoleText() {
  std::array<std::uint8_t, kConsoleReadSize> bytes{};
  const int n = SerialReadBytes(port_, bytes.data(), static_cast<int>(bytes.size()));
  if (n <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
}
