// ZmodemCodec: the output buffer, escaping, headers, data sub-packets and the frames we send.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_crc.h"
#include "links/zmodem_link.h"
#include "engine/zmodem/zmodem_state.h"
#include "logging/text_format.h"

using namespace zm;

namespace {

constexpr std::size_t kHeaderLength = 4;

// How each byte value is escaped: never, always, only with every control escaped, or (CR) also
// behind an '@'.
enum EscapeClass : std::uint8_t { kNever, kAlways, kWhenEscapingControls, kCarriageReturn };

constexpr std::array<std::uint8_t, 256> MakeEscapeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    if ((byte & 0x60) != 0) {
      classes[byte] = kNever;
    } else if (byte == ZDLE || byte == DLE || byte == XON || byte == XOFF || byte == 0x90 || byte == 0x91 ||
               byte == 0x93) {
      classes[byte] = kAlways;
    } else if ((byte & 0x7F) == CR) {
      classes[byte] = kCarriageReturn;
    } else {
      classes[byte] = kWhenEscapingControls;
    }
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kEscapeClasses = MakeEscapeClasses();

// Whether to escape each byte value: 1 yes, 0 no, 2 only behind an '@' (CR without every control
// escaped). One table for each setting of "escape every control character".
constexpr std::array<std::uint8_t, 256> MakeEscapeTable(bool escape_controls) {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    switch (kEscapeClasses[byte]) {
      case kNever: table[byte] = 0; break;
      case kAlways: table[byte] = 1; break;
      case kCarriageReturn: table[byte] = escape_controls ? 1 : 2; break;
      default: table[byte] = escape_controls ? 1 : 0; break;
    }
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kEscapeAllControls = MakeEscapeTable(true);
constexpr std::array<std::uint8_t, 256> kEscapeSome = MakeEscapeTable(false);
constexpr std::size_t kZfileInfoMost = 120;

}  // namespace

void ZmodemCodec::PutRawByte(std::uint8_t byte) {
  if (output_count_ < output_.size()) output_[output_count_++] = byte;
}

void ZmodemCodec::PutString(std::string_view text) {
  for (const char c : text) PutRawByte(static_cast<std::uint8_t>(c));
}

namespace {

// "@" CR is a sequence some modems act on, so a CR behind '@' in the output is hidden from them.
bool Escaped(std::uint8_t byte, bool escape_controls, bool behind_at) {
  switch (kEscapeClasses[byte]) {
    case kNever: return false;
    case kAlways: return true;
    case kCarriageReturn: return escape_controls || behind_at;
    default: return escape_controls;
  }
}

}  // namespace

void ZmodemCodec::SendEscaped(std::uint8_t byte) {
  const bool behind_at = output_count_ > 0 && (output_[output_count_ - 1] & 0x7F) == '@';
  if (Escaped(byte, state_.bEscapeCtl, behind_at)) {
    PutRawByte(ZDLE);
    PutRawByte(byte ^ 0x40);
  } else {
    PutRawByte(byte);
  }
}

namespace {

// One data byte through the table: written as ZDLE and then, one place further when escaped, as
// itself, so that no branch depends on the byte's value. A CR is escaped behind an '@' (out[-1],
// the byte written before it, when there is one). Returns the next place to write.
std::uint8_t* PutDataByte(const std::array<std::uint8_t, 256>& escape, std::uint8_t byte, std::uint8_t* out,
                          const std::uint8_t* begin) {
  unsigned escaped = escape[byte];
  if (escaped == 2) escaped = out != begin && (out[-1] & 0x7F) == '@' ? 1 : 0;
  out[0] = ZDLE;
  out[escaped] = static_cast<std::uint8_t>(byte ^ (escaped << 6));
  return out + 1 + escaped;
}

#if defined(__SSE2__)
// The bytes of a 16-byte block that may need an escape, one bit each: with every control escaped,
// every byte with bits 5 and 6 clear; otherwise ZDLE, and in either parity DLE, XON, XOFF and CR
// (which the table escapes only behind an '@').
template <bool kEscapeControls>
unsigned MayNeedEscape(__m128i block) {
  if constexpr (kEscapeControls) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(0x60)), _mm_setzero_si128())));
  } else {
    const __m128i low7 = _mm_and_si128(block, _mm_set1_epi8(0x7F));
    const __m128i xon_xoff = _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(0x7D)), _mm_set1_epi8(XON));
    const __m128i dle = _mm_cmpeq_epi8(low7, _mm_set1_epi8(DLE));
    const __m128i zdle = _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(ZDLE)));
    const __m128i cr = _mm_cmpeq_epi8(low7, _mm_set1_epi8(CR));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(xon_xoff, dle), _mm_or_si128(zdle, cr))));
  }
}

// Whether a block of which every byte may need an escape holds only bytes that are escaped
// whatever stands before them: with every control escaped all are; otherwise all but CR.
template <bool kEscapeControls>
bool AllAlwaysEscaped(__m128i block) {
  if constexpr (kEscapeControls) {
    return true;
  } else {
    const __m128i low7 = _mm_and_si128(block, _mm_set1_epi8(0x7F));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(low7, _mm_set1_epi8(CR))) == 0;
  }
}
#endif

// Escapes count bytes from in to out (begin: the start of the output buffer) and returns the end
// of what they became. 16 bytes at a time: a block that needs no escape is copied whole, a block
// of bytes that all need one is written escaped whole, and otherwise the bytes before the first
// that may need one are copied and that byte goes through the table. The few bytes behind the last
// block go through the table one by one. May write up to 15 bytes further than its result (copies
// of what in holds there): the caller's room for the escaped data, twice their length, holds them.
template <bool kEscapeControls>
std::uint8_t* EscapeInto(const std::uint8_t* in, std::size_t count, std::uint8_t* out, const std::uint8_t* begin) {
  const std::array<std::uint8_t, 256>& escape = kEscapeControls ? kEscapeAllControls : kEscapeSome;
  const std::uint8_t* const end = in + count;
#if defined(__SSE2__)
  while (end - in >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned hits = MayNeedEscape<kEscapeControls>(block);
    if (hits == 0xFFFF && AllAlwaysEscaped<kEscapeControls>(block)) {
      // ZDLE before each byte, and the byte with bit 6 flipped.
      const __m128i zdle = _mm_set1_epi8(static_cast<char>(ZDLE));
      const __m128i flipped = _mm_xor_si128(block, _mm_set1_epi8(0x40));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(zdle, flipped));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(zdle, flipped));
      in += 16;
      out += 32;
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    if (hits == 0) {
      in += 16;
      out += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(std::countr_zero(hits));
    in += plain;
    out = PutDataByte(escape, *in++, out + plain, begin);
  }
#endif
  while (in != end) out = PutDataByte(escape, *in++, out, begin);
  return out;
}

}  // namespace

// The data of every sub-packet pass here: the runs of bytes that need no escape (most of a file's
// bytes) are copied in one go, so are blocks of bytes that all need one, and only the bytes
// between them go through the table.
void ZmodemCodec::PutEscapedData(std::span<const std::uint8_t> data) {
  std::uint8_t* const out = output_.data() + output_count_;
  std::uint8_t* const end = state_.bEscapeCtl ? EscapeInto<true>(data.data(), data.size(), out, output_.data())
                                              : EscapeInto<false>(data.data(), data.size(), out, output_.data());
  output_count_ = static_cast<std::size_t>(end - output_.data());
}

void ZmodemCodec::SendHex(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  PutRawByte(static_cast<std::uint8_t>(kDigits[byte >> 4]));
  PutRawByte(static_cast<std::uint8_t>(kDigits[byte & 0x0F]));
}

bool ZmodemCodec::FlushOutput(bool write) {
  if (write) return EndFrame(false);
  output_count_ = 0;
  return false;
}

// Each write to a pseudo-terminal or a tty is a system call of several microseconds, more than
// encoding a 1 KiB sub-packet costs, and the bytes cost little beside it: an unpaced send writes
// its ZCRCG sub-packets several at a time. What is held goes first, alone, when the frame would
// not fit behind it, so no write is longer than kGatherMost; any frame but a held one leaves at
// once, behind what is held.
bool ZmodemCodec::EndFrame(bool hold) {
  const std::span<const std::uint8_t> frame(output_.data(), output_count_);
  output_count_ = 0;
  if (held_count_ + frame.size() > held_.size() && !WriteHeld()) return false;
  if (!hold && held_count_ == 0) return link_.Write(frame);
  std::copy(frame.begin(), frame.end(), held_.begin() + static_cast<std::ptrdiff_t>(held_count_));
  held_count_ += frame.size();
  // Held while another sub-packet as long as this one still fits behind it.
  if (hold && held_count_ + frame.size() <= held_.size()) return true;
  return WriteHeld();
}

bool ZmodemCodec::WriteHeld() {
  if (held_count_ == 0) return true;
  const std::size_t count = held_count_;
  held_count_ = 0;  // written or not, it is gone: the receiver asks again for what did not arrive
  return link_.Write(std::span(held_.data(), count));
}

bool ZmodemCodec::SendHexHeader(int type, const Header& header) {
  FlushOutput(false);
  if (type == ZRQINIT) PutString("rz\r");
  PutRawByte(ZPAD);
  PutRawByte(ZPAD);
  PutRawByte(ZDLE);
  if (state_.bVarHeaders) {
    PutRawByte(ZVHEX);
    SendHex(static_cast<std::uint8_t>(kHeaderLength));
  } else {
    PutRawByte(ZHEX);
  }
  SendHex(static_cast<std::uint8_t>(type));
  std::uint16_t crc = Crc16Update(0, static_cast<std::uint8_t>(type));
  for (const std::uint8_t byte : header) {
    SendHex(byte);
    crc = Crc16Update(crc, byte);
  }
  SendHex(static_cast<std::uint8_t>(crc >> 8));
  SendHex(static_cast<std::uint8_t>(crc));
  PutRawByte(CR);
  PutRawByte(LF | 0x80);
  if (type != ZFIN && type != ZACK) PutRawByte(XON);
  state_.nCrcKind = 0;
  return FlushOutput(true);
}

bool ZmodemCodec::SendBinHeader(int type, const Header& header) {
  FlushOutput(false);
  if (type == ZDATA) {
    for (int i = 0; i < state_.nZdataNuls; ++i) PutRawByte(0);
  }
  PutRawByte(ZPAD);
  PutRawByte(ZDLE);
  state_.nCrcKind = state_.nTxCrcKind;
  const bool crc32 = state_.nCrcKind == 1;
  if (state_.bVarHeaders) {
    PutRawByte(crc32 ? ZVBIN32 : ZVBIN);
    SendEscaped(static_cast<std::uint8_t>(kHeaderLength));
  } else {
    PutRawByte(crc32 ? ZBIN32 : ZBIN);
  }
  const std::uint8_t type_byte = static_cast<std::uint8_t>(type);
  SendEscaped(type_byte);
  for (const std::uint8_t byte : header) SendEscaped(byte);
  if (crc32) {
    std::uint32_t crc = Crc32(std::span(&type_byte, 1));
    crc = Crc32(header, crc);
    for (int i = 0; i < 4; ++i) SendEscaped(static_cast<std::uint8_t>(crc >> (8 * i)));
  } else {
    std::uint16_t crc = Crc16Update(0, type_byte);
    crc = Crc16(header, crc);
    SendEscaped(static_cast<std::uint8_t>(crc >> 8));
    SendEscaped(static_cast<std::uint8_t>(crc));
  }
  return FlushOutput(true);
}

bool ZmodemCodec::SendDataPacket(std::span<const std::uint8_t> data, std::uint8_t frame_end) {
  FlushOutput(false);
  // Escaped, the data take at most twice their length; the frame end and CRC follow within the
  // buffer's remaining room.
  PutEscapedData(data.first(std::min(data.size(), static_cast<std::size_t>(kMaxSubPacket))));
  PutRawByte(ZDLE);
  PutRawByte(frame_end);
  if (state_.nCrcKind == 1) {
    std::uint32_t crc = Crc32(data);
    crc = Crc32(std::span(&frame_end, 1), crc);
    for (int i = 0; i < 4; ++i) SendEscaped(static_cast<std::uint8_t>(crc >> (8 * i)));
  } else {
    std::uint16_t crc = Crc16(data);
    crc = Crc16Update(crc, frame_end);
    SendEscaped(static_cast<std::uint8_t>(crc >> 8));
    SendEscaped(static_cast<std::uint8_t>(crc));
  }
  if (frame_end == ZCRCW) PutRawByte(XON);
  return EndFrame(gather_ && frame_end == ZCRCG);
}

bool ZmodemCodec::SendZrqinit() { return SendHexHeader(ZRQINIT, Header{}); }

bool ZmodemCodec::SendZrinit() { return SendHexHeader(ZRINIT, Header{0, 0, 0, CANFDX | CANOVIO | CANFC32}); }

bool ZmodemCodec::SendZsinit() {
  SendBinHeader(ZSINIT, Header{0, 0, 0, static_cast<std::uint8_t>(state_.bEscapeCtl ? ESCCTL : 0)});
  const std::uint8_t empty_attention[] = {0};
  return SendDataPacket(empty_attention, ZCRCW);
}

bool ZmodemCodec::SendZfile(std::string_view path) {
  SendBinHeader(ZFILE, Header{});
  const std::string fields = FormatText("%ld %lo 0 0 %d %ld 0", state_.lFileSize, static_cast<unsigned long>(state_.lFileTime),
                                        state_.nFilesLeft, state_.lBytesLeft);
  // Name, NUL, fields, NUL within the information's 120 bytes: a long name gives way.
  const std::size_t name_room = kZfileInfoMost - std::min(kZfileInfoMost, fields.size() + 2);
  const std::string_view name = ZmodemBaseName(path).substr(0, name_room);
  std::string info(name);
  info.push_back('\0');
  info += fields;
  info.push_back('\0');
  return SendDataPacket(std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()), ZCRCW);
}

bool ZmodemCodec::SendZack(long position) {
  Header header{};
  StoreHeader(header, position);
  return SendHexHeader(ZACK, header);
}

bool ZmodemCodec::SendZrpos(long position) {
  Header header{};
  StoreHeader(header, position);
  return SendHexHeader(ZRPOS, header);
}

bool ZmodemCodec::SendZabort() { return SendHexHeader(ZABORT, Header{}); }

bool ZmodemCodec::SendZfin() { return SendHexHeader(ZFIN, Header{}); }

bool ZmodemCodec::SendZdata(long position) {
  Header header{};
  StoreHeader(header, position);
  return SendBinHeader(ZDATA, header);
}

bool ZmodemCodec::SendCan() {
  FlushOutput(false);
  for (int i = 0; i < 5; ++i) PutRawByte(CAN);
  return FlushOutput(true);
}

std::string_view ZmodemBaseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\:");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// The digits of base at the start of text, up to the first other character; a value past the
// largest long stays at the largest long. The peer writes these numbers: none of its texts may
// overflow the type.
long LeadingDigitsValue(std::string_view text, int base) {
  constexpr long kLargest = std::numeric_limits<long>::max();
  long value = 0;
  for (const char c : text) {
    const int digit = c - '0';
    if (digit < 0 || digit >= base) break;
    value = value > (kLargest - digit) / base ? kLargest : value * base + digit;
  }
  return value;
}

}  // namespace

long OctalToInt(std::string_view text) { return LeadingDigitsValue(text, 8); }

long DecimalToLong(std::string_view text) { return LeadingDigitsValue(text, 10); }
