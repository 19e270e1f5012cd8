// ZmodemCodec: moving the block between the file and data sub-packets, and the ZFILE information.
#include <algorithm>
#include <limits>
#include <optional>

#include "engine/core/frame_dump.h"
#include "engine/zmodem/block_file.h"
#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_display.h"
#include "engine/zmodem/zmodem_state.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

using namespace zm;

namespace {

constexpr std::size_t kTracedBytes = 10;
constexpr std::size_t kMaxNameLength = 255;
constexpr long kFileTimeShift = 28800;

const char* FrameEndName(int code) {
  switch (code & 0xFF) {
    case ZCRCE: return "ZCRCE";
    case ZCRCG: return "ZCRCG";
    case ZCRCQ: return "ZCRCQ";
    default: return "ZCRCW";
  }
}

// The text up to the next blank of rest, which then starts behind the blank; nothing without one.
std::optional<std::string_view> NextField(std::string_view& rest) {
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view field = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  return field;
}

}  // namespace

// "> Curr[0x%08X] " and " %02X" for each of the first ten bytes, formatted by hand: this line
// is written for every sub-packet.
void ZmodemCodec::TraceData(std::uint64_t file_position, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char line[64] = "> Curr[0x";
  std::size_t at = 9;
  for (int shift = 28; shift >= 0; shift -= 4) line[at++] = kHex[(file_position >> shift) & 0x0F];
  line[at++] = ']';
  line[at++] = ' ';
  for (const std::uint8_t byte : bytes.first(std::min(bytes.size(), kTracedBytes))) {
    line[at++] = ' ';
    line[at++] = kHex[byte >> 4];
    line[at++] = kHex[byte & 0x0F];
  }
  WriteTrace(std::string_view(line, at));
}

int ZmodemCodec::SendDataSubPacket(BlockFile& file, int count, std::uint8_t frame_end) {
  std::array<std::uint8_t, kMaxSubPacket> data;  // filled by the read
  const std::size_t length = static_cast<std::size_t>(std::clamp(state_.nSubPacketLength, 1, kMaxSubPacket));
  long began = state_.lTxPosition;
  long n = 0;
  for (int round = 0; round < count; ++round) {
    began = state_.lTxPosition;
    n = file.ReadAt(static_cast<std::uint32_t>(state_.lTxPosition), std::span(data.data(), length));
    if (n < 0) return kReadFailed;
    if (platform::Variant().traces_sub_packets) {
      TraceData(file.FileOffset(static_cast<std::uint32_t>(state_.lTxPosition)),
                std::span(data.data(), static_cast<std::size_t>(n)));
    }
    ++state_.nSubPacketCount;
    const bool last = ends_on_short_read_ ? n < static_cast<long>(length)
                                          : state_.lTxPosition + n >= static_cast<long>(file.Size());
    state_.lTxPosition += n;
    state_.lBytesTransferred += n;
    state_.lFileBytes += n;
    display_.ShowBytesDone(state_.lTxPosition);
    const std::span<const std::uint8_t> payload(data.data(), static_cast<std::size_t>(n));
    if (!last) {
      if (!SendDataPacket(payload, frame_end)) return kLinkWriteFailed;
      continue;
    }
    if (!SendDataPacket(payload, ZCRCE)) return kLinkWriteFailed;
    Header position{};
    StoreHeader(position, state_.lTxPosition);
    if (!SendBinHeader(ZEOF, position)) return kLinkWriteFailed;
    display_.ShowLastSentSubPacket(static_cast<int>(n), state_.lTxPosition);
    if (last_sent_trace_ != nullptr && *last_sent_trace_ != '\0') {
      std::string trace = FormatText(last_sent_trace_, static_cast<int>(n));
      AppendLinedHexDump(trace, payload);
      WriteTrace(trace);
    }
    return kEndOfData;
  }
  display_.ShowSentSubPacket(frame_end == ZCRCQ ? "ZCRCQ" : "ZCRCG", began, static_cast<int>(n), state_.lTxPosition);
  return 1;
}

int ZmodemCodec::RecvZfile(std::string& name, long& length, bool header_already_read) {
  if (!header_already_read) {
    Header header{};
    const int type = GetHeader(header);
    display_.ShowStatus(FormatText("  ZFILE infomation %02x %02x %02x %02x...", header[0], header[1], header[2], header[3]));
    if (type != ZFILE) return kTimeout;
  }
  std::array<std::uint8_t, kMaxSubPacket + 1> buffer{};
  const int end = RecvDataPacket(buffer, kMaxSubPacket);
  if (!IsFrameEnd(end) || state_.nRxCount < 1) return kTimeout;

  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(state_.nRxCount));
  const auto nul = text.find('\0');
  name.assign(text.substr(0, std::min({nul, text.size(), kMaxNameLength})));
  std::string_view rest = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
  rest = rest.substr(0, rest.find('\0'));

  const auto length_field = NextField(rest);
  if (!length_field) return kTimeout;
  length = DecimalToLong(*length_field);
  const auto time_field = NextField(rest);
  if (!time_field) return kTimeout;
  // The time is at most the largest long: the shift must not carry it past that.
  const long time = OctalToInt(*time_field);
  state_.lRxFileTime = time > std::numeric_limits<long>::max() - kFileTimeShift ? std::numeric_limits<long>::max()
                                                                                 : time + kFileTimeShift;
  return ZFILE;
}

int ZmodemCodec::RecvDataSubPacket(BlockFile& file) {
  std::array<std::uint8_t, kMaxSubPacket + 1> buffer;  // filled by the receive
  const int end = RecvDataPacket(buffer, kMaxSubPacket);
  if (!IsFrameEnd(end)) return end;
  const long began = state_.lRxFileOffset;
  const std::span<const std::uint8_t> data(buffer.data(), static_cast<std::size_t>(state_.nRxCount));
  if (!data.empty()) {
    // The peer decides how much it sends; the block decides how much is written.
    if (began + static_cast<long>(data.size()) > static_cast<long>(file.Size())) return kBeyondBlock;
    TraceData(file.FileOffset(static_cast<std::uint32_t>(began)), data);
    if (!file.WriteAt(static_cast<std::uint32_t>(began), data)) return kWriteFailed;
  }
  // These the sender has acknowledged, and takes the acknowledgement as the promise that everything
  // up to here is kept: it must be in the file first.
  if ((end == kGotCrcq || end == kGotCrcw) && !file.Flush()) return kWriteFailed;
  state_.lRxFileOffset += state_.nRxCount;
  state_.lBytesTransferred += state_.nRxCount;
  state_.lFileBytes += state_.nRxCount;
  display_.ShowBytesDone(state_.lRxFileOffset);
  ++state_.nSubPacketCount;
  display_.ShowReceivedSubPacket(FrameEndName(end), began, state_.nRxCount, state_.lRxFileOffset);
  return end;
}
