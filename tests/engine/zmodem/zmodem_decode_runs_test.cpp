// The data sub-packet decoder takes runs of plain bytes from its input buffer in one go. Here it
// is held against the decoder it replaced, which took every byte through ReadZdle one at a time
// (kept below as it was): over valid, damaged and hostile sub-packets, with and without escaped
// control bytes, cut into reads at every place (an escape split between two reads included), both
// must give the same codes, the same data, the same counts and leave the same bytes unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_crc.h"
#include "fake_zmodem_link.h"
#include "zmodem_peer.h"

namespace zmodem_decode_runs_test {

using zpeer::Bytes;

// The byte-at-a-time decoder, over the same reads as the codec gets.
class ByteAtATimeDecoder {
 public:
  ByteAtATimeDecoder(const std::vector<Bytes>& reads, bool escape_ctl) : escape_ctl_(escape_ctl) {
    for (const Bytes& read : reads) input_.insert(input_.end(), read.begin(), read.end());
  }

  [[nodiscard]] std::size_t Unread() const { return input_.size(); }
  [[nodiscard]] int RxCount() const { return rx_count_; }
  // The data bytes the last call stored, whatever ended it.
  [[nodiscard]] std::size_t Stored() const { return stored_; }

  int RecvDataPacket32(std::span<std::uint8_t> buffer, int length) {
    using namespace zm;
    rx_count_ = 0;
    const std::size_t limit = std::min(static_cast<std::size_t>(std::max(length, 0)), buffer.size() - 1);
    std::size_t& stored = stored_;
    stored = 0;
    while (true) {
      const int c = ReadZdle();
      if (c < 0) return kDataTimeout;
      if (c == kGotCan) return kCancelled;
      if (c >= kGotFrameEnd && !IsFrameEnd(c)) return kBadEscape;
      if (c < kGotFrameEnd) {
        buffer[stored++] = static_cast<std::uint8_t>(c);
        if (stored > limit) return kNothing;
        continue;
      }
      int frame_end = c;
      std::array<std::uint8_t, 4> crc_bytes{};
      for (std::size_t i = 0; i < crc_bytes.size();) {
        const int b = ReadZdle();
        if (b < 0) return kDataTimeout;
        if (b == kGotCan) return kCancelled;
        if (IsFrameEnd(b)) {
          frame_end = b;
          i = 0;
          continue;
        }
        if (b >= kGotFrameEnd) return kBadEscape;
        crc_bytes[i++] = static_cast<std::uint8_t>(b);
      }
      std::uint32_t crc = Crc32(std::span(buffer.data(), stored));
      const auto end_byte = static_cast<std::uint8_t>(frame_end & 0xFF);
      crc = Crc32(std::span(&end_byte, 1), crc);
      crc = Crc32(crc_bytes, crc);
      if (crc != kCrc32GoodResidue) return kCrcError;
      rx_count_ = static_cast<int>(stored);
      return frame_end;
    }
  }

 private:
  static bool IsControl(int c) { return (c & 0x60) == 0; }

  int readline() {
    if (input_.empty()) return zm::kTimeout;
    const int c = input_.front();
    input_.pop_front();
    return c;
  }

  int ReadZdle() {
    using namespace zm;
    int c = 0;
    while (true) {
      c = readline();
      if (c < 0 || !IsControl(c)) return c;
      if (c == ZDLE) break;
      if (c == XON || c == XOFF || c == (XON | 0x80) || c == (XOFF | 0x80)) continue;
      if (escape_ctl_) continue;
      return c;
    }
    int cans = 0;
    while (true) {
      c = readline();
      if (c < 0) return kTimeout;
      if (c == CAN) {
        if (++cans >= 4) return kGotCan;
        continue;
      }
      switch (c) {
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW:
          return c + kGotFrameEnd;
        case ZRUB0:
          return 0x7F;
        case ZRUB1:
          return 0xFF;
        default:
          break;
      }
      if ((c & 0x7F) == XON || (c & 0x7F) == XOFF) continue;
      if (IsControl(c) && escape_ctl_) continue;
      if ((c & 0x60) == 0x40) return c ^ 0x40;
      return kTimeout;
    }
  }

  std::deque<std::uint8_t> input_;
  bool escape_ctl_;
  int rx_count_ = 0;
  std::size_t stored_ = 0;
};

// Bytes that mean something to the decoder, and so are drawn more often than chance would.
constexpr std::array<std::uint8_t, 16> kTouchy = {0x18, 0x11, 0x13, 0x91, 0x93, 0x98, 0x00, 0x0D, 0x8D,
                                                  'h',  'i',  'j',  'k',  'l',  'm',  0x7F};

class StreamMaker {
 public:
  explicit StreamMaker(std::uint32_t seed) : random_(seed) {}

  std::uint8_t AnyByte() {
    return Chance(4) ? kTouchy[Below(kTouchy.size())] : static_cast<std::uint8_t>(Below(256));
  }
  Bytes Data(std::size_t size) {
    Bytes data(size);
    for (std::uint8_t& b : data) b = Chance(3) ? AnyByte() : static_cast<std::uint8_t>(Below(256));
    return data;
  }
  // A block of control bytes (with or without bit 7), now and then broken by any byte: a sender
  // that escapes controls sends it as long runs of escapes.
  Bytes Controls(std::size_t size) {
    Bytes data(size);
    for (std::uint8_t& b : data) {
      b = Chance(16) ? static_cast<std::uint8_t>(Below(256)) : static_cast<std::uint8_t>(Below(32) | (Chance(2) ? 0x80 : 0));
    }
    return data;
  }

  // A sub-packet as a sender makes it: every control byte escaped (as sz -e sends), or only those
  // the line must not see (as sz sends), with flow-control bytes sprinkled in at times.
  Bytes SubPacket(const Bytes& data, std::uint8_t frame_end, bool escape_all) {
    Bytes covered = data;
    covered.push_back(frame_end);
    const std::uint32_t crc = zpeer::Crc32(covered);
    Bytes out;
    auto put = [&](std::uint8_t b) {
      if (Chance(40)) out.push_back(kTouchy[1 + Below(4)]);  // XON or XOFF, either parity
      const bool must = b == 0x18 || (b & 0x7D) == 0x11;
      if ((b & 0x60) == 0 && (must || escape_all || Chance(8))) {
        out.push_back(zm::ZDLE);
        out.push_back(static_cast<std::uint8_t>(b ^ 0x40));
      } else if (b == 0x7F && Chance(2)) {
        out.push_back(zm::ZDLE);
        out.push_back(zm::ZRUB0);
      } else {
        out.push_back(b);
      }
    };
    for (const std::uint8_t b : data) put(b);
    out.push_back(zm::ZDLE);
    out.push_back(frame_end);
    for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(crc >> (8 * i)));
    return out;
  }

  // Damage of the kinds a noisy line or a hostile peer brings.
  void Damage(Bytes& bytes) {
    if (bytes.empty()) return;
    const std::size_t at = Below(bytes.size());
    switch (Below(6)) {
      case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << Below(8)); break;  // a bit flipped: bad CRC
      case 1: bytes.insert(bytes.begin() + static_cast<long>(at), 1 + Below(6), zm::CAN); break;
      case 2: bytes.insert(bytes.begin() + static_cast<long>(at), {zm::ZDLE, AnyByte()}); break;
      case 3: bytes.insert(bytes.begin() + static_cast<long>(at), AnyByte()); break;
      case 4: bytes.resize(at); break;  // cut short: a time-out
      default: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
    }
  }

  // The stream cut into reads: single bytes, small pieces and large ones.
  std::vector<Bytes> Reads(const Bytes& stream) {
    std::vector<Bytes> reads;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t most = Chance(3) ? 1 + Below(3) : Chance(2) ? 1 + Below(64) : 1 + Below(5000);
      const std::size_t n = std::min(most, stream.size() - at);
      reads.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
      at += n;
    }
    return reads;
  }

  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  bool Chance(std::size_t one_in) { return Below(one_in) == 0; }

 private:
  std::mt19937 random_;
};

struct Outcome {
  int code = 0;
  int count = 0;
  Bytes data;  // what was stored, also of a sub-packet that was refused
  std::size_t unread = 0;
};

void ExpectSameDecoding(const std::vector<Bytes>& reads, bool escape_ctl, int length) {
  ByteAtATimeDecoder old_decoder(reads, escape_ctl);
  CodecRig rig;
  rig.link.read_polls = 0;
  rig.state.bEscapeCtl = escape_ctl;
  rig.link.Arrive(zpeer::Bin32Header(zpeer::kZdata, {}));
  ZmodemCodec::Header header{};
  ASSERT_EQ(rig.codec.GetHeader(header), zm::ZDATA);
  for (const Bytes& read : reads) rig.link.Arrive(read);

  std::vector<std::uint8_t> old_buffer(static_cast<std::size_t>(length) + 1);
  std::vector<std::uint8_t> new_buffer(old_buffer.size());
  for (int call = 0;; ++call) {
    SCOPED_TRACE(call);
    Outcome was;
    was.code = old_decoder.RecvDataPacket32(old_buffer, length);
    was.count = old_decoder.RxCount();
    const auto stored = static_cast<long>(old_decoder.Stored());
    was.data.assign(old_buffer.begin(), old_buffer.begin() + stored);
    was.unread = old_decoder.Unread();
    Outcome now;
    now.code = rig.codec.RecvDataPacket(new_buffer, length);
    now.count = rig.state.nRxCount;
    now.data.assign(new_buffer.begin(), new_buffer.begin() + stored);
    now.unread = static_cast<std::size_t>(rig.codec.Available());
    ASSERT_EQ(now.code, was.code);
    ASSERT_EQ(now.count, was.count);
    ASSERT_EQ(now.data, was.data);
    ASSERT_EQ(now.unread, was.unread);
    if (was.code == zm::kDataTimeout && was.unread == 0) return;
  }
}

TEST(ZmodemDecodeRuns, GivesWhatTheByteAtATimeDecoderGave) {
  StreamMaker maker(20261217);
  int frames = 0;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    const bool escape_ctl = maker.Chance(2);
    // Senders that escape every control byte, or only what they must; receivers that asked for
    // escaped controls or not: every pairing, since a peer need not do as it was asked.
    const bool escape_all = maker.Chance(2);
    Bytes stream;
    const std::size_t sub_packets = 1 + maker.Below(4);
    for (std::size_t i = 0; i < sub_packets; ++i, ++frames) {
      const std::size_t size = maker.Chance(3) ? maker.Below(1100) : maker.Below(40);
      const std::uint8_t end = static_cast<std::uint8_t>('h' + maker.Below(4));
      Bytes frame = maker.SubPacket(maker.Chance(4) ? maker.Controls(size) : maker.Data(size), end, escape_all);
      if (maker.Chance(3)) maker.Damage(frame);
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    if (maker.Chance(10)) stream = maker.Data(maker.Below(3000));  // nothing but noise
    const int length = maker.Chance(4) ? static_cast<int>(maker.Below(64)) : zm::kMaxSubPacket;
    ExpectSameDecoding(maker.Reads(stream), escape_ctl, length);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(frames, 1000);
}

// Every byte value, raw and escaped, at every place of a 16-byte stretch; once in large reads and
// once with every escape split between two reads.
TEST(ZmodemDecodeRuns, EveryByteValueAtEveryPlaceOfAStretch) {
  for (const bool escape_ctl : {false, true}) {
    SCOPED_TRACE(escape_ctl ? "controls escaped" : "controls raw");
    std::vector<Bytes> split;
    for (int value = 0; value < 256; ++value) {
      for (std::size_t place = 0; place < 18; ++place) {
        Bytes piece(40, 'a');
        piece[place] = static_cast<std::uint8_t>(value);
        piece.push_back(zm::ZDLE);
        split.push_back(piece);
        // The escaped byte, then a frame end and a CRC (wrong for these bytes, which only ends
        // the sub-packet with its code).
        split.push_back(zpeer::Concat({Bytes{static_cast<std::uint8_t>(value ^ 0x40)},
                                       zpeer::SubPacket32(Bytes{}, static_cast<std::uint8_t>('h' + place % 4))}));
      }
    }
    Bytes whole;
    for (const Bytes& read : split) whole.insert(whole.end(), read.begin(), read.end());
    ExpectSameDecoding(split, escape_ctl, zm::kMaxSubPacket);
    StreamMaker maker(static_cast<std::uint32_t>(escape_ctl));
    ExpectSameDecoding(maker.Reads(whole), escape_ctl, zm::kMaxSubPacket);
  }
}

}  // namespace zmodem_decode_runs_test
