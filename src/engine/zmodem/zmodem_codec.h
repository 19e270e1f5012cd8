// ZmodemCodec: ZMODEM's framing over a ZmodemLink: byte reads with a time-out, ZDLE escaping,
// hex and binary headers with CRC-16 or CRC-32, data sub-packets with their frame ends, the
// frames this program sends, and moving a block's data between the file and sub-packets.
//
// Every frame is assembled in the output buffer and leaves in one link write. The buffer holds a
// 1024-byte sub-packet even when every byte must be escaped. While the sender gathers (no pause
// between its sub-packets), ZCRCG sub-packets are held instead and leave together, in writes of
// at most kGatherMost bytes: the next frame of another kind takes them along, or WriteHeld does.
// The bytes on the line are the same either way. Nothing a peer sends can make a routine write
// outside its buffers or the block: header lengths, ZFILE fields, sub-packet lengths and
// positions are all bounded here.
//
// Used by the transfer thread only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class BlockFile;
class ZmodemDisplay;
class ZmodemLink;
struct ZmodemState;

namespace zm {
// A block file that could not be read: the transfer fails instead of ending the block early.
inline constexpr int kReadFailed = -98;
// The link did not take a frame of the block's data.
inline constexpr int kLinkWriteFailed = -97;
// A data sub-packet that would reach past the end of the block.
inline constexpr int kBeyondBlock = 'B';
}  // namespace zm

class ZmodemCodec {
 public:
  using Header = std::array<std::uint8_t, 4>;

  static constexpr std::size_t kOutputBufferSize = 4096;
  static constexpr std::size_t kGatherMost = 8192;

  // stop: set by the transfer object when the transfer must end; every wait then times out at once.
  ZmodemCodec(ZmodemLink& link, ZmodemState& state, ZmodemDisplay& display, const std::atomic<bool>& stop)
      : link_(link), state_(state), display_(display), stop_(stop) {}

  // --- reading; -1 is a time-out (and an unusable header start or escape) ---
  // The next received byte: from what the last read brought, or else from the link.
  [[nodiscard]] int readline() { return input_next_ < input_end_ ? input_[input_next_++] : Refill(); }
  [[nodiscard]] int ReadByte7();
  [[nodiscard]] int ReadHex();
  [[nodiscard]] int ReadZdle();
  // Waits for the next header: its type, or 65/68 for the 'A'/'D' forms, 67 for a CRC error, a
  // ReadZdle code, or -1.
  [[nodiscard]] int GetHeader(Header& header);
  // One data sub-packet of at most length bytes into buffer (which holds length + 1): its frame-end
  // code or 0, 'A', 'C', 'G', 'T'; the byte count is left in nRxCount.
  [[nodiscard]] int RecvDataPacket(std::span<std::uint8_t> buffer, int length);
  // ZFILE and its information: 4 with the name and announced length, or -1.
  [[nodiscard]] int RecvZfile(std::string& name, long& length, bool header_already_read);
  // One data sub-packet written into the block at the receive position: its frame-end code or an
  // error code ('@' when the file write failed).
  [[nodiscard]] int RecvDataSubPacket(BlockFile& file);
  // Without waiting: drops received bytes that cannot start a header (a flow-control byte after
  // the far end's last header, line noise) and tells whether a header's first pad waits to be read.
  [[nodiscard]] bool HeaderStartWaiting();
  // Drops what the link and this codec hold of received bytes.
  void ClearRx();
  [[nodiscard]] int Available();
  [[nodiscard]] bool RxHeaderCrc32() const { return rx_header_crc32_; }

  // --- sending; each returns what the link write returned ---
  void PutRawByte(std::uint8_t byte);
  void PutString(std::string_view text);
  void SendEscaped(std::uint8_t byte);
  void SendHex(std::uint8_t byte);
  bool FlushOutput(bool write);
  bool SendHexHeader(int type, const Header& header);
  bool SendBinHeader(int type, const Header& header);
  bool SendDataPacket(std::span<const std::uint8_t> data, std::uint8_t frame_end);
  // on: ZCRCG sub-packets are held (see above) from now on.
  void GatherSubPackets(bool on) { gather_ = on; }
  // Writes the held sub-packets; true when nothing was held or the link took them all.
  [[nodiscard]] bool WriteHeld();

  bool SendZrqinit();
  bool SendZrinit();
  bool SendZsinit();
  bool SendZfile(std::string_view path);
  bool SendZack(long position);
  bool SendZrpos(long position);
  bool SendZabort();
  bool SendZfin();
  bool SendZdata(long position);
  bool SendCan();

  // How the end of the data shows (the send form's choice). by_short_read: the end is the first
  // read shorter than a sub-packet, so data of a multiple of its length ends with an empty one;
  // otherwise the block's size ends it. last_sent_trace ("%d", empty or null: none): traced after
  // ZEOF with the last sub-packet's length, followed by its bytes.
  void SetDataEnd(bool by_short_read, const char* last_sent_trace) {
    ends_on_short_read_ = by_short_read;
    last_sent_trace_ = last_sent_trace;
  }
  // Sends up to count sub-packets of the block from the send position: 1, zm::kEndOfData after
  // the block's last sub-packet and ZEOF, zm::kReadFailed or zm::kLinkWriteFailed.
  [[nodiscard]] int SendDataSubPacket(BlockFile& file, int count, std::uint8_t frame_end);

  [[nodiscard]] std::span<const std::uint8_t> Output() const { return {output_.data(), output_count_}; }

  static void StoreHeader(Header& header, long value);
  [[nodiscard]] static long HeaderValue(const Header& header);

 private:
  [[nodiscard]] int RecvHexHeader(Header& header, int count);
  [[nodiscard]] int RecvBinHeader32(Header& header);
  [[nodiscard]] int RecvDataPacket32(std::span<std::uint8_t> buffer, int length);
  // Reads the link into the input buffer and hands out its first byte, or waits for one.
  [[nodiscard]] int Refill();
  // Moves the data bytes that wait in the input buffer into out from stored on, up to most bytes
  // in all: plain bytes and plain escapes, up to the first byte that ReadZdle must judge (a frame
  // end, CAN, flow control, an escape split by the buffer's end). The new count of stored bytes.
  [[nodiscard]] std::size_t TakeDataRun(std::span<std::uint8_t> out, std::size_t stored, std::size_t most);
  void TraceData(std::uint64_t file_position, std::span<const std::uint8_t> bytes);
  // Escapes data into the output buffer, which has room for all of it escaped.
  void PutEscapedData(std::span<const std::uint8_t> data);
  // The frame in the output buffer is complete: held (hold) or written with what is held.
  bool EndFrame(bool hold);

  ZmodemLink& link_;
  ZmodemState& state_;
  ZmodemDisplay& display_;
  const std::atomic<bool>& stop_;

  std::array<std::uint8_t, kOutputBufferSize> output_{};
  std::size_t output_count_ = 0;
  // Complete ZCRCG sub-packets not yet written.
  std::array<std::uint8_t, kGatherMost> held_{};
  std::size_t held_count_ = 0;
  bool gather_ = false;
  bool ends_on_short_read_ = false;
  const char* last_sent_trace_ = nullptr;

  // Received bytes taken off the link in one read and handed out one at a time.
  std::array<std::uint8_t, 4096> input_{};
  std::size_t input_next_ = 0;
  std::size_t input_end_ = 0;
  // The last read left the line empty: the next refill waits before it reads.
  bool line_drained_ = false;
  // The last read brought only a few bytes, and only after a wait: the line is slow (a real
  // serial line, not a pseudo-terminal or a socket).
  bool line_trickles_ = false;
  // A data sub-packet is being read.
  bool taking_data_ = false;

  bool rx_header_crc32_ = false;
};

// The name sent in ZFILE: what follows the last '/', '\' or ':' of the path.
[[nodiscard]] std::string_view ZmodemBaseName(std::string_view path);

// The value of the octal digits (or decimal digits) at the start of a text, up to the first other
// character; 0 without any. A value past the largest long is the largest long.
[[nodiscard]] long OctalToInt(std::string_view text);
[[nodiscard]] long DecimalToLong(std::string_view text);
