// The escape loop of data sub-packets puts on the line exactly what the byte-at-a-time loop it
// replaced put there, for every input: every byte value behind every byte that matters to it, at
// every place of a 16-byte block and of the short tail behind the last block, after runs of plain
// and of escaped bytes, with and without every control character escaped, and random frames of
// every size. The old loop is kept here as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/zmodem/zmodem_constants.h"
#include "fake_zmodem_link.h"

namespace zmodem_escape_test {

using Bytes = std::vector<std::uint8_t>;

// The loop as it was: each byte through a table of 0 (never escaped), 1 (escaped) or 2 (escaped
// when the byte written before it is an '@' in either parity: CR without every control escaped).
Bytes EscapedByTheOldLoop(const Bytes& data, bool escape_ctl) {
  const auto table = [escape_ctl](std::uint8_t b) -> unsigned {
    if ((b & 0x60) != 0) return 0;
    if (b == 0x18 || b == 0x10 || b == 0x11 || b == 0x13 || b == 0x90 || b == 0x91 || b == 0x93) return 1;
    if ((b & 0x7F) == 0x0D) return escape_ctl ? 1 : 2;
    return escape_ctl ? 1 : 0;
  };
  Bytes out;
  std::uint8_t previous = 0;
  for (const std::uint8_t byte : data) {
    unsigned escaped = table(byte);
    if (escaped == 2) escaped = (previous & 0x7F) == '@' ? 1 : 0;
    if (escaped != 0) out.push_back(0x18);
    previous = static_cast<std::uint8_t>(byte ^ (escaped << 6));
    out.push_back(previous);
  }
  return out;
}

// One sub-packet through the codec; true when its data went out as the old loop wrote them,
// followed by ZDLE and the frame end.
class EscapeRig {
 public:
  explicit EscapeRig(bool escape_ctl) : escape_ctl_(escape_ctl) {
    rig_.state.nTxCrcKind = 1;
    rig_.state.nCrcKind = 1;
    rig_.state.bEscapeCtl = escape_ctl;
  }

  ::testing::AssertionResult SendsAsTheOldLoop(const Bytes& data) {
    rig_.link.writes.clear();
    if (!rig_.codec.SendDataPacket(data, zm::ZCRCG) || rig_.link.writes.size() != 1) {
      return ::testing::AssertionFailure() << "the sub-packet did not go out in one write";
    }
    const Bytes& frame = rig_.link.writes[0];
    Bytes expected = EscapedByTheOldLoop(data, escape_ctl_);
    expected.push_back(zm::ZDLE);
    expected.push_back(zm::ZCRCG);
    if (frame.size() >= expected.size() && std::equal(expected.begin(), expected.end(), frame.begin())) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "data " << ::testing::PrintToString(data) << "\n  sent     "
                                         << ::testing::PrintToString(frame) << "\n  expected "
                                         << ::testing::PrintToString(expected) << " (then the CRC)";
  }

 private:
  bool escape_ctl_;
  CodecRig rig_;
};

// Each byte value at places that cover a 16-byte block's start, middle and end and the tail
// behind the last whole block (53 = 3 x 16 + 5), behind each byte that decides a CR's escape or
// makes an '@' on the line (0x00 and 0x80 escaped), amid runs of plain bytes, of bytes always
// escaped (XON: whole blocks of them) and of bytes escaped only with every control (0x00).
TEST(ZmodemEscapeLoop, EveryByteBehindEveryNeighbourAtEveryPlaceOfABlock) {
  constexpr std::size_t kFrame = 53;
  const int behind_values[] = {-1, '@', 0xC0, 'A', 0x00, 0x80, 0x0D};  // -1: the frame's first byte
  const std::size_t places[] = {0, 1, 14, 15, 16, 17, 31, 32, 47, 48, 50, 52};
  const std::uint8_t fillers[] = {'x', zm::XON, 0x00};
  for (const bool escape_ctl : {false, true}) {
    EscapeRig rig(escape_ctl);
    for (const std::uint8_t filler : fillers) {
      for (const int behind : behind_values) {
        for (const std::size_t place : places) {
          if (behind >= 0 && place == 0) continue;
          for (unsigned value = 0; value < 256; ++value) {
            Bytes data(kFrame, filler);
            data[place] = static_cast<std::uint8_t>(value);
            if (behind >= 0) data[place - 1] = static_cast<std::uint8_t>(behind);
            ASSERT_TRUE(rig.SendsAsTheOldLoop(data))
                << (escape_ctl ? "escape-ctl, " : "") << "filler " << int{filler} << ", behind " << behind
                << ", place " << place << ", value " << value;
          }
        }
      }
    }
  }
}

// Random frames of every size up to a sub-packet's, of four kinds of content: any bytes; bytes
// that matter to escaping only; runs of each kind; and long runs of bytes always escaped broken
// by CR and '@'.
TEST(ZmodemEscapeLoop, RandomFramesOfEverySizeGoOutAsBefore) {
  const Bytes special = {0x00, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x18, 0x1F, 0x40, 0x80, 0x8D, 0x90,
                         0x91, 0x92, 0x93, 0x98, 0x9F, 0xC0, 'A',  0x7F, 0xFF, 0x20, 0x60, 0xE0};
  const Bytes always = {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93};
  std::mt19937 random(20261217);
  const auto pick = [&random](const Bytes& from) { return from[random() % from.size()]; };
  for (const bool escape_ctl : {false, true}) {
    EscapeRig rig(escape_ctl);
    for (int n = 0; n < 1600; ++n) {
      const std::size_t size = n < 200 ? static_cast<std::size_t>(n) : random() % (zm::kMaxSubPacket + 1);
      const int kind = n % 4;
      Bytes data;
      while (data.size() < size) {
        if (kind == 0) data.push_back(static_cast<std::uint8_t>(random()));
        if (kind == 1) data.push_back(pick(special));
        if (kind == 2) data.insert(data.end(), random() % 40, random() % 2 == 0 ? pick(special) : 'x');
        if (kind == 3) {
          for (std::size_t run = random() % 70; run > 0; --run) data.push_back(pick(always));
          data.push_back(pick({'@', 0xC0, 0x0D, 0x8D, 0x00}));
        }
      }
      data.resize(size);
      ASSERT_TRUE(rig.SendsAsTheOldLoop(data)) << (escape_ctl ? "escape-ctl, " : "") << "frame " << n;
    }
  }
}

}  // namespace zmodem_escape_test
