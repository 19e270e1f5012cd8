// The other ZMODEM party, written for the tests from the published protocol and independent of the
// codec under test: its own CRC-16, zlib's CRC-32, its own escaping and frame parsing.
//
// - Encoders build what a peer sends: hex headers, CRC-32 binary headers, CRC-32 data sub-packets.
// - FrameReader cuts what our side sends into headers and data sub-packets, keeping the bytes that
//   belong to no frame ("rz\r", XON, the NULs before ZDATA, "OO", CAN bytes) as skipped bytes.
// - PeerLine is the peer's end of a line: it reads our side's bytes from a descriptor and delivers
//   its answers by a function (a write to a pseudo-terminal, or the receive queue).
//
// One thread uses a PeerLine; our side runs on the transfer thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zpeer {

using Bytes = std::vector<std::uint8_t>;
using Header = std::array<std::uint8_t, 4>;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint8_t kZdle = 0x18;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kZcrce = 'h';
inline constexpr std::uint8_t kZcrcg = 'i';
inline constexpr std::uint8_t kZcrcq = 'j';
inline constexpr std::uint8_t kZcrcw = 'k';

enum Type : int {
  kZrqinit = 0, kZrinit = 1, kZsinit = 2, kZack = 3, kZfile = 4, kZskip = 5, kZnak = 6, kZabort = 7,
  kZfin = 8, kZrpos = 9, kZdata = 10, kZeof = 11,
};

[[nodiscard]] std::uint16_t Crc16(std::span<const std::uint8_t> bytes);  // CRC-16/XMODEM, bit by bit
[[nodiscard]] std::uint32_t Crc32(std::span<const std::uint8_t> bytes);  // zlib's
[[nodiscard]] Bytes ToBytes(std::string_view text);
[[nodiscard]] Header Position(std::uint32_t value);                       // least significant byte first
[[nodiscard]] std::uint32_t PositionOf(const Header& header);

// "**" ZDLE 'B', type, header and CRC as lowercase hex, CR, LF|0x80, XON (not after ZFIN and ZACK).
[[nodiscard]] Bytes HexHeader(int type, const Header& header = {});
// '*' ZDLE 'C', then type, header and CRC-32 (least significant first), every control byte escaped.
[[nodiscard]] Bytes Bin32Header(int type, const Header& header = {});
// The data escaped, ZDLE and the frame end, the escaped CRC-32 over data and frame end, and after
// ZCRCW an XON.
[[nodiscard]] Bytes SubPacket32(std::span<const std::uint8_t> data, std::uint8_t frame_end);
// Every control byte (0x00-0x1F, 0x80-0x9F) as ZDLE and the byte XOR 0x40.
[[nodiscard]] Bytes EscapeAll(std::span<const std::uint8_t> data);
[[nodiscard]] Bytes Concat(std::initializer_list<Bytes> parts);

struct Frame {
  enum class Kind { kHexHeader, kBin16Header, kBin32Header, kSubPacket };
  Kind kind = Kind::kHexHeader;
  int type = -1;        // headers
  Header header{};      // headers
  Bytes data;           // sub-packets: the data bytes
  std::uint8_t end = 0;  // sub-packets: the frame end
  bool crc_ok = false;
  Bytes skipped;        // bytes before this frame that belong to no frame
  Bytes raw;            // the frame's bytes as they came

  [[nodiscard]] bool IsHeader(int t) const { return kind != Kind::kSubPacket && type == t; }
  [[nodiscard]] std::uint32_t Pos() const { return PositionOf(header); }
};

// Cuts a byte stream into frames. next_byte returns the next byte, or -1 when none comes before
// the deadline.
class FrameReader {
 public:
  using NextByte = std::function<int(Clock::time_point deadline)>;
  explicit FrameReader(NextByte next_byte) : next_byte_(std::move(next_byte)) {}

  // The next frame, or nothing when the stream goes quiet first (skipped bytes are kept).
  [[nodiscard]] std::optional<Frame> Next(Clock::time_point deadline);
  // Bytes read since the last frame that belong to no frame.
  [[nodiscard]] Bytes TakeSkipped();
  // Hunt for the next header, whatever frame was open (a receiver that has asked for data again).
  void Resync() { in_data_ = false; }

 private:
  int Byte(Clock::time_point deadline);
  // A data byte with escapes undone, or 0x100 + frame end, or -1.
  int Unescaped(Clock::time_point deadline);
  std::optional<Frame> ReadHeader(Clock::time_point deadline);
  std::optional<Frame> ReadSubPacket(Clock::time_point deadline);

  NextByte next_byte_;
  Bytes skipped_;
  Bytes raw_;
  bool in_data_ = false;   // a binary header that carries data came; sub-packets follow
  bool data_crc32_ = true;
};

// Frames of a finished byte string.
[[nodiscard]] std::vector<Frame> ParseAll(const Bytes& bytes, Bytes* trailing = nullptr);

class PeerLine {
 public:
  // Reads our side's bytes from read_fd; delivers the peer's bytes through deliver.
  PeerLine(int read_fd, std::function<void(const Bytes&)> deliver);

  [[nodiscard]] std::optional<Frame> NextFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next header, skipping data sub-packets; nothing when none comes in time.
  [[nodiscard]] std::optional<Frame> NextHeader(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every byte that arrives until the line has been quiet for the given time.
  [[nodiscard]] Bytes DrainUntilQuiet(std::chrono::milliseconds quiet);
  [[nodiscard]] Bytes TakeSkipped() { return reader_.TakeSkipped(); }
  void Resync() { reader_.Resync(); }
  void Send(const Bytes& bytes) { deliver_(bytes); }

 private:
  int ReadByte(Clock::time_point deadline);

  int fd_;
  std::function<void(const Bytes&)> deliver_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  FrameReader reader_;
};

}  // namespace zpeer
