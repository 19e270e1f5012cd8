#include "zmodem_peer.h"

#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace zpeer {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void PutHex(Bytes& out, std::uint8_t byte) {
  out.push_back(static_cast<std::uint8_t>(kHexDigits[byte >> 4]));
  out.push_back(static_cast<std::uint8_t>(kHexDigits[byte & 0x0F]));
}

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsControl(std::uint8_t b) { return (b & 0x60) == 0; }

void PutEscaped(Bytes& out, std::uint8_t b) {
  if (IsControl(b)) {
    out.push_back(kZdle);
    out.push_back(static_cast<std::uint8_t>(b ^ 0x40));
  } else {
    out.push_back(b);
  }
}

bool CarriesData(int type) { return type == kZsinit || type == kZfile || type == kZdata; }

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  unsigned crc = 0;
  for (const std::uint8_t b : bytes) {
    crc ^= static_cast<unsigned>(b) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Header Position(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::uint32_t PositionOf(const Header& h) {
  return static_cast<std::uint32_t>(h[0]) | static_cast<std::uint32_t>(h[1]) << 8 |
         static_cast<std::uint32_t>(h[2]) << 16 | static_cast<std::uint32_t>(h[3]) << 24;
}

Bytes HexHeader(int type, const Header& header) {
  Bytes covered{static_cast<std::uint8_t>(type)};
  covered.insert(covered.end(), header.begin(), header.end());
  const std::uint16_t crc = Crc16(covered);
  Bytes out{'*', '*', kZdle, 'B'};
  for (const std::uint8_t b : covered) PutHex(out, b);
  PutHex(out, static_cast<std::uint8_t>(crc >> 8));
  PutHex(out, static_cast<std::uint8_t>(crc));
  out.push_back('\r');
  out.push_back(0x8A);
  if (type != kZfin && type != kZack) out.push_back(kXon);
  return out;
}

Bytes Bin32Header(int type, const Header& header) {
  Bytes covered{static_cast<std::uint8_t>(type)};
  covered.insert(covered.end(), header.begin(), header.end());
  const std::uint32_t crc = Crc32(covered);
  Bytes out{'*', kZdle, 'C'};
  for (const std::uint8_t b : covered) PutEscaped(out, b);
  for (int i = 0; i < 4; ++i) PutEscaped(out, static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

Bytes SubPacket32(std::span<const std::uint8_t> data, std::uint8_t frame_end) {
  Bytes covered(data.begin(), data.end());
  covered.push_back(frame_end);
  const std::uint32_t crc = Crc32(covered);
  Bytes out = EscapeAll(data);
  out.push_back(kZdle);
  out.push_back(frame_end);
  for (int i = 0; i < 4; ++i) PutEscaped(out, static_cast<std::uint8_t>(crc >> (8 * i)));
  if (frame_end == kZcrcw) out.push_back(kXon);
  return out;
}

Bytes EscapeAll(std::span<const std::uint8_t> data) {
  Bytes out;
  for (const std::uint8_t b : data) PutEscaped(out, b);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// --- FrameReader ---

int FrameReader::Byte(Clock::time_point deadline) {
  const int b = next_byte_(deadline);
  if (b >= 0) raw_.push_back(static_cast<std::uint8_t>(b));
  return b;
}

int FrameReader::Unescaped(Clock::time_point deadline) {
  int b = Byte(deadline);
  if (b != kZdle) return b;
  b = Byte(deadline);
  if (b < 0) return b;
  if (b >= kZcrce && b <= kZcrcw) return 0x100 | b;
  if (b == 'l') return 0x7F;
  if (b == 'm') return 0xFF;
  return b ^ 0x40;
}

Bytes FrameReader::TakeSkipped() {
  Bytes out;
  out.swap(skipped_);
  return out;
}

std::optional<Frame> FrameReader::Next(Clock::time_point deadline) {
  return in_data_ ? ReadSubPacket(deadline) : ReadHeader(deadline);
}

std::optional<Frame> FrameReader::ReadHeader(Clock::time_point deadline) {
  while (true) {
    raw_.clear();
    int b = Byte(deadline);
    if (b < 0) return std::nullopt;
    if (b != '*') {
      skipped_.push_back(static_cast<std::uint8_t>(b));
      continue;
    }
    do {
      b = Byte(deadline);
    } while (b == '*');
    if (b < 0) return std::nullopt;
    int form = -2;
    if (b == kZdle) {
      form = Byte(deadline);
      if (form < 0) return std::nullopt;
    }
    if (form != 'B' && form != 'A' && form != 'C') {
      skipped_.insert(skipped_.end(), raw_.begin(), raw_.end());
      continue;
    }
    Frame frame;
    Bytes covered;
    if (form == 'B') {
      frame.kind = Frame::Kind::kHexHeader;
      for (int i = 0; i < 7; ++i) {
        const int high = Byte(deadline);
        const int low = Byte(deadline);
        if (high < 0 || low < 0) return std::nullopt;
        const int h = HexValue(high);
        const int l = HexValue(low);
        covered.push_back(static_cast<std::uint8_t>(h < 0 || l < 0 ? 0 : h * 16 + l));
      }
      // CR and LF with bit 7.
      if (Byte(deadline) < 0 || Byte(deadline) < 0) return std::nullopt;
      frame.crc_ok = Crc16(covered) == 0;
    } else {
      frame.kind = form == 'A' ? Frame::Kind::kBin16Header : Frame::Kind::kBin32Header;
      const int count = form == 'A' ? 7 : 9;
      for (int i = 0; i < count; ++i) {
        const int c = Unescaped(deadline);
        if (c < 0) return std::nullopt;
        covered.push_back(static_cast<std::uint8_t>(c));
      }
      if (form == 'A') {
        frame.crc_ok = Crc16(covered) == 0;
      } else {
        const std::uint32_t sent = PositionOf({covered[5], covered[6], covered[7], covered[8]});
        frame.crc_ok = Crc32(std::span(covered.data(), 5)) == sent;
      }
    }
    frame.type = covered[0];
    std::copy_n(covered.begin() + 1, 4, frame.header.begin());
    frame.skipped = TakeSkipped();
    frame.raw = raw_;
    if (frame.kind != Frame::Kind::kHexHeader && CarriesData(frame.type)) {
      in_data_ = true;
      data_crc32_ = frame.kind == Frame::Kind::kBin32Header;
    }
    return frame;
  }
}

std::optional<Frame> FrameReader::ReadSubPacket(Clock::time_point deadline) {
  raw_.clear();
  Frame frame;
  frame.kind = Frame::Kind::kSubPacket;
  while (true) {
    const int c = Unescaped(deadline);
    if (c < 0) return std::nullopt;
    if (c < 0x100) {
      frame.data.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    frame.end = static_cast<std::uint8_t>(c & 0xFF);
    break;
  }
  Bytes crc_bytes;
  for (int i = 0; i < (data_crc32_ ? 4 : 2); ++i) {
    const int c = Unescaped(deadline);
    if (c < 0) return std::nullopt;
    crc_bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
  }
  Bytes covered = frame.data;
  covered.push_back(frame.end);
  if (data_crc32_) {
    frame.crc_ok = Crc32(covered) == PositionOf({crc_bytes[0], crc_bytes[1], crc_bytes[2], crc_bytes[3]});
  } else {
    covered.insert(covered.end(), crc_bytes.begin(), crc_bytes.end());
    frame.crc_ok = Crc16(covered) == 0;
  }
  if (frame.end == kZcrce || frame.end == kZcrcw) in_data_ = false;
  frame.skipped = TakeSkipped();
  frame.raw = raw_;
  return frame;
}

std::vector<Frame> ParseAll(const Bytes& bytes, Bytes* trailing) {
  std::size_t at = 0;
  FrameReader reader([&](Clock::time_point) { return at < bytes.size() ? bytes[at++] : -1; });
  std::vector<Frame> frames;
  while (auto frame = reader.Next(Clock::now())) frames.push_back(std::move(*frame));
  if (trailing != nullptr) *trailing = reader.TakeSkipped();
  return frames;
}

// --- PeerLine ---

PeerLine::PeerLine(int read_fd, std::function<void(const Bytes&)> deliver)
    : fd_(read_fd), deliver_(std::move(deliver)), reader_([this](Clock::time_point d) { return ReadByte(d); }) {}

int PeerLine::ReadByte(Clock::time_point deadline) {
  while (next_ >= end_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    next_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  return buffer_[next_++];
}

std::optional<Frame> PeerLine::NextFrame(std::chrono::milliseconds timeout) {
  return reader_.Next(Clock::now() + timeout);
}

std::optional<Frame> PeerLine::NextHeader(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (auto frame = reader_.Next(deadline)) {
    if (frame->kind != Frame::Kind::kSubPacket) return frame;
  }
  return std::nullopt;
}

Bytes PeerLine::DrainUntilQuiet(std::chrono::milliseconds quiet) {
  Bytes out;
  while (true) {
    const int b = ReadByte(Clock::now() + quiet);
    if (b < 0) return out;
    out.push_back(static_cast<std::uint8_t>(b));
  }
}

}  // namespace zpeer
