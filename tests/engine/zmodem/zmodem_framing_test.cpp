// What our side puts on the line: the two CRCs, ZDLE escaping, hex and binary headers, data
// sub-packets and the frames built from them. Expected bytes are the published protocol's (golden
// bytes), or are checked by the test peer's own decoder (zmodem_peer.h), never by the codec itself
// except where a round trip is the point.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_crc.h"
#include "fake_zmodem_link.h"
#include "zmodem_peer.h"

namespace zmodem_framing_test {

using zpeer::Bytes;
using zpeer::ToBytes;

Bytes Hex(std::string_view text) { return ToBytes(text); }

std::string Dump(const Bytes& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", b);
    out += cell;
  }
  return out;
}

// --- CRCs ---

TEST(ZmodemCrc, CheckStringGivesThePublishedValues) {
  const Bytes check = ToBytes("123456789");
  EXPECT_EQ(zm::Crc16(check), 0x31C3);
  EXPECT_EQ(zm::Crc32(check), 0xCBF43926u);
}

TEST(ZmodemCrc, RunningOnEqualsOneRunOverTheWhole) {
  const Bytes first = ToBytes("1234");
  const Bytes second = ToBytes("56789");
  EXPECT_EQ(zm::Crc16(second, zm::Crc16(first)), 0x31C3);
  EXPECT_EQ(zm::Crc32(second, zm::Crc32(first)), 0xCBF43926u);
  std::uint16_t crc = 0;
  for (const std::uint8_t b : ToBytes("123456789")) crc = zm::Crc16Update(crc, b);
  EXPECT_EQ(crc, 0x31C3);
}

TEST(ZmodemCrc, FrameFollowedByItsCrcLeavesTheGoodResidue) {
  Bytes frame16 = ToBytes("123456789");
  frame16.push_back(0x31);  // high byte first
  frame16.push_back(0xC3);
  EXPECT_EQ(zm::Crc16(frame16), 0);

  Bytes frame32 = ToBytes("123456789");
  for (const std::uint8_t b : {0x26, 0x39, 0xF4, 0xCB}) frame32.push_back(b);  // least significant first
  // The register without the final complement ends at 0xDEBB20E3.
  EXPECT_EQ(zm::Crc32(frame32), ~0xDEBB20E3u);
  EXPECT_EQ(zm::kCrc32GoodResidue, ~0xDEBB20E3u);
}

// --- escaping ---

struct EscapeCase {
  std::uint8_t byte;
  Bytes plain;        // without bEscapeCtl
  Bytes escape_ctl;   // with bEscapeCtl
};

TEST(ZmodemEscaping, WhichBytesAreEscapedWithAndWithoutEscapeCtl) {
  const std::vector<EscapeCase> cases = {
      {0x41, {0x41}, {0x41}},
      {0x20, {0x20}, {0x20}},
      {0x7F, {0x7F}, {0x7F}},
      {0xFF, {0xFF}, {0xFF}},
      {0xA0, {0xA0}, {0xA0}},
      {0x18, {0x18, 0x58}, {0x18, 0x58}},  // ZDLE
      {0x10, {0x18, 0x50}, {0x18, 0x50}},  // DLE
      {0x11, {0x18, 0x51}, {0x18, 0x51}},  // XON
      {0x13, {0x18, 0x53}, {0x18, 0x53}},  // XOFF
      {0x90, {0x18, 0xD0}, {0x18, 0xD0}},
      {0x91, {0x18, 0xD1}, {0x18, 0xD1}},
      {0x93, {0x18, 0xD3}, {0x18, 0xD3}},
      {0x0D, {0x0D}, {0x18, 0x4D}},        // CR with nothing before it
      {0x8D, {0x8D}, {0x18, 0xCD}},
      {0x98, {0x98}, {0x18, 0xD8}},
      {0x00, {0x00}, {0x18, 0x40}},
      {0x12, {0x12}, {0x18, 0x52}},
      {0x1F, {0x1F}, {0x18, 0x5F}},
      {0x80, {0x80}, {0x18, 0xC0}},
      {0x9F, {0x9F}, {0x18, 0xDF}},
  };
  for (const EscapeCase& c : cases) {
    for (const bool escape_ctl : {false, true}) {
      SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte} << (escape_ctl ? " escape-ctl" : ""));
      CodecRig rig;
      rig.state.bEscapeCtl = escape_ctl;
      rig.codec.SendEscaped(c.byte);
      const auto out = rig.codec.Output();
      EXPECT_EQ(Bytes(out.begin(), out.end()), escape_ctl ? c.escape_ctl : c.plain);
    }
  }
}

TEST(ZmodemEscaping, CrBehindAnAtSignInTheSameFrameIsEscaped) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {"@ CR", {'@', 0x0D}, {'@', 0x18, 0x4D}},
      {"@ CR|0x80", {'@', 0x8D}, {'@', 0x18, 0xCD}},
      {"@|0x80 CR", {0xC0, 0x0D}, {0xC0, 0x18, 0x4D}},
      {"@ A CR", {'@', 'A', 0x0D}, {'@', 'A', 0x0D}},
      {"CR alone", {0x0D}, {0x0D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    for (const std::uint8_t b : c.in) rig.codec.SendEscaped(b);
    const auto out = rig.codec.Output();
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.out);
  }
  // An '@' of the frame before does not count: every frame starts with an empty buffer.
  CodecRig rig;
  rig.codec.SendEscaped('@');
  (void)rig.codec.FlushOutput(true);
  rig.codec.SendEscaped(0x0D);
  const auto out = rig.codec.Output();
  EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes{0x0D});
}

// --- hex headers ---

TEST(ZmodemHexHeader, EachHeaderGoesOutAsItsGoldenBytesInOneWrite) {
  struct Case {
    const char* name;
    bool (*send)(ZmodemCodec&);
    Bytes expected;
  };
  const Bytes kEnd = {0x0D, 0x8A};
  const Bytes kEndXon = {0x0D, 0x8A, 0x11};
  const std::vector<Case> cases = {
      {"ZRINIT", [](ZmodemCodec& c) { return c.SendZrinit(); },
       {0x2A, 0x2A, 0x18, 0x42, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x32, 0x33, 0x62, 0x65, 0x35, 0x30, 0x0D,
        0x8A, 0x11}},
      {"ZRQINIT", [](ZmodemCodec& c) { return c.SendZrqinit(); },
       zpeer::Concat({Hex("rz\r**\x18" "B00000000000000"), kEndXon})},
      {"ZFIN (no XON)", [](ZmodemCodec& c) { return c.SendZfin(); },
       zpeer::Concat({Hex("**\x18" "B0800000000022d"), kEnd})},
      {"ZACK 0x12345678 (no XON)", [](ZmodemCodec& c) { return c.SendZack(0x12345678); },
       zpeer::Concat({Hex("**\x18" "B03785634123e28"), kEnd})},
      {"ZRPOS 1024", [](ZmodemCodec& c) { return c.SendZrpos(1024); },
       zpeer::Concat({Hex("**\x18" "B090004000074bc"), kEndXon})},
      {"ZABORT", [](ZmodemCodec& c) { return c.SendZabort(); },
       zpeer::Concat({Hex("**\x18" "B070000000067d4"), kEndXon})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    rig.state.nCrcKind = 1;
    EXPECT_TRUE(c.send(rig.codec));
    ASSERT_EQ(rig.link.writes.size(), 1u);
    EXPECT_EQ(rig.link.writes[0], c.expected) << Dump(rig.link.writes[0]);
    EXPECT_EQ(rig.state.nCrcKind, 0) << "a hex header is followed by CRC-16 data";
  }
}

TEST(ZmodemHexHeader, VariableLengthFormCarriesTheLengthOutsideTheCrc) {
  CodecRig rig;
  rig.state.bVarHeaders = true;
  (void)rig.codec.SendZrinit();
  ASSERT_EQ(rig.link.writes.size(), 1u);
  EXPECT_EQ(rig.link.writes[0], zpeer::Concat({Hex("**\x18" "b0401000000" "23be50"), Bytes{0x0D, 0x8A, 0x11}}));
}

TEST(ZmodemHexHeader, ResultIsWhatTheLinkWriteReturned) {
  CodecRig rig;
  rig.link.write_result = false;
  EXPECT_FALSE(rig.codec.SendZrpos(5));
  EXPECT_EQ(rig.link.writes.size(), 1u);
}

// --- binary headers ---

TEST(ZmodemBinHeader, Crc32FormDecodesBackToTypeAndHeader) {
  struct Case {
    int type;
    ZmodemCodec::Header header;
  };
  // Header bytes that need escaping included.
  const std::vector<Case> cases = {
      {zm::ZDATA, {0, 0, 0, 0}},         {zm::ZEOF, {0x13, 0x11, 0x18, 0x00}}, {zm::ZFILE, {0, 0, 0, 0}},
      {zm::ZSINIT, {0, 0, 0, 0x40}},     {zm::ZEOF, {0x93, 0x91, 0x90, 0x8D}}, {zm::ZDATA, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    for (const bool escape_ctl : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " header " << Dump(Bytes(c.header.begin(), c.header.end()))
                                      << (escape_ctl ? " escape-ctl" : ""));
      CodecRig sender;
      sender.state.nTxCrcKind = 1;
      sender.state.bEscapeCtl = escape_ctl;
      EXPECT_TRUE(sender.codec.SendBinHeader(c.type, c.header));
      EXPECT_EQ(sender.state.nCrcKind, 1);
      ASSERT_EQ(sender.link.writes.size(), 1u);
      const Bytes sent = sender.link.writes[0];
      EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 3), (Bytes{'*', 0x18, 'C'}));

      CodecRig receiver;
      receiver.state.bEscapeCtl = escape_ctl;
      receiver.link.Arrive(sent);
      ZmodemCodec::Header got{};
      EXPECT_EQ(receiver.codec.GetHeader(got), c.type);
      EXPECT_EQ(got, c.header);
      EXPECT_TRUE(receiver.codec.RxHeaderCrc32());
    }
  }
}

TEST(ZmodemBinHeader, Crc16FormCarriesAGoodCrc16AndIsReadAsTypeA) {
  CodecRig sender;
  sender.state.nTxCrcKind = 0;
  sender.state.nCrcKind = 1;
  EXPECT_TRUE(sender.codec.SendBinHeader(zm::ZEOF, {0x00, 0x04, 0x11, 0x00}));
  EXPECT_EQ(sender.state.nCrcKind, 0);
  ASSERT_EQ(sender.link.writes.size(), 1u);
  const auto frames = zpeer::ParseAll(sender.link.writes[0]);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, zpeer::Frame::Kind::kBin16Header);
  EXPECT_EQ(frames[0].type, zm::ZEOF);
  EXPECT_EQ(frames[0].Pos(), 0x00110400u);
  EXPECT_TRUE(frames[0].crc_ok);

  // The reading side does not take CRC-16 binary headers: it reports the form.
  CodecRig receiver;
  receiver.link.Arrive(sender.link.writes[0]);
  ZmodemCodec::Header got{};
  EXPECT_EQ(receiver.codec.GetHeader(got), 'A');
}

TEST(ZmodemBinHeader, ZdataIsPrecededByItsNulBytes) {
  CodecRig rig;
  rig.state.nTxCrcKind = 1;
  rig.state.nZdataNuls = 10;
  (void)rig.codec.SendZdata(0x1234);
  ASSERT_EQ(rig.link.writes.size(), 1u);
  Bytes skipped;
  const auto frames = zpeer::ParseAll(rig.link.writes[0], &skipped);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].skipped, Bytes(10, 0x00));
  EXPECT_TRUE(frames[0].IsHeader(zm::ZDATA));
  EXPECT_EQ(frames[0].Pos(), 0x1234u);
  EXPECT_TRUE(frames[0].crc_ok);
  // Other binary headers have none.
  CodecRig other;
  other.state.nTxCrcKind = 1;
  other.state.nZdataNuls = 10;
  (void)other.codec.SendBinHeader(zm::ZEOF, {});
  EXPECT_EQ(other.link.writes[0][0], '*');
}

TEST(ZmodemBinHeader, PositionIsStoredLeastSignificantByteFirst) {
  ZmodemCodec::Header header{};
  ZmodemCodec::StoreHeader(header, 0x12345678);
  EXPECT_EQ(header, (ZmodemCodec::Header{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(ZmodemCodec::HeaderValue(header), 0x12345678);
  EXPECT_EQ(ZmodemCodec::HeaderValue({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFL);
}

// --- data sub-packets ---

Bytes EveryByteValue(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return data;
}

struct RoundTrip {
  std::uint8_t frame_end;
  bool escape_ctl;
  std::size_t size;
};

class ZmodemSubPacketRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ZmodemSubPacketRoundTrip, EncodedSubPacketDecodesBackWithItsFrameEnd) {
  const RoundTrip p = GetParam();
  const Bytes data = EveryByteValue(p.size);
  CodecRig sender;
  sender.state.nTxCrcKind = 1;
  sender.state.bEscapeCtl = p.escape_ctl;
  (void)sender.codec.SendZdata(0);
  EXPECT_TRUE(sender.codec.SendDataPacket(data, p.frame_end));
  ASSERT_EQ(sender.link.writes.size(), 2u) << "the header and the sub-packet, one write each";
  const Bytes& packet = sender.link.writes[1];
  EXPECT_EQ(packet.back() == zm::XON, p.frame_end == zm::ZCRCW) << "XON follows ZCRCW only";

  CodecRig receiver;
  receiver.state.bEscapeCtl = p.escape_ctl;
  receiver.link.Arrive(sender.link.AllWritten());
  ZmodemCodec::Header header{};
  ASSERT_EQ(receiver.codec.GetHeader(header), zm::ZDATA);
  std::vector<std::uint8_t> buffer(zm::kMaxSubPacket + 1);
  EXPECT_EQ(receiver.codec.RecvDataPacket(buffer, zm::kMaxSubPacket), zm::kGotFrameEnd + p.frame_end);
  ASSERT_EQ(receiver.state.nRxCount, static_cast<int>(p.size));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(p.size)), data);
}

std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> all;
  for (const std::uint8_t end : {zm::ZCRCE, zm::ZCRCG, zm::ZCRCQ, zm::ZCRCW}) {
    for (const bool escape_ctl : {false, true}) {
      for (const std::size_t size : {0, 1, 300, 1024}) all.push_back({end, escape_ctl, size});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(FrameEnds, ZmodemSubPacketRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& param_info) {
                           return std::string(1, static_cast<char>(param_info.param.frame_end)) +
                                  (param_info.param.escape_ctl ? "_escctl_" : "_plain_") + std::to_string(param_info.param.size);
                         });

TEST(ZmodemSubPacket, FullSubPacketOfControlBytesGoesOutWholeWhenEverythingIsEscaped) {
  Bytes data(zm::kMaxSubPacket);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i % 64) < 32 ? i % 32 : 0x80 + i % 32);
  CodecRig sender;
  sender.state.bEscapeCtl = true;
  sender.state.nTxCrcKind = 1;
  (void)sender.codec.SendZdata(0);
  (void)sender.codec.SendDataPacket(data, zm::ZCRCG);
  ASSERT_EQ(sender.link.writes.size(), 2u);
  // Every data byte doubled, ZDLE and the frame end, four CRC bytes (each perhaps escaped).
  EXPECT_GE(sender.link.writes[1].size(), 2 * data.size() + 2 + 4);

  const auto frames = zpeer::ParseAll(sender.link.AllWritten());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].data, data);
  EXPECT_EQ(frames[1].end, zm::ZCRCG);
  EXPECT_TRUE(frames[1].crc_ok);

  CodecRig receiver;
  receiver.state.bEscapeCtl = true;
  receiver.link.Arrive(sender.link.AllWritten());
  ZmodemCodec::Header header{};
  ASSERT_EQ(receiver.codec.GetHeader(header), zm::ZDATA);
  std::vector<std::uint8_t> buffer(zm::kMaxSubPacket + 1);
  EXPECT_EQ(receiver.codec.RecvDataPacket(buffer, zm::kMaxSubPacket), zm::kGotCrcg);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + receiver.state.nRxCount), data);
}

TEST(ZmodemSubPacket, AfterACrc16HeaderTheSubPacketCarriesACrc16) {
  const Bytes data = EveryByteValue(200);
  CodecRig sender;
  sender.state.nTxCrcKind = 0;
  (void)sender.codec.SendZdata(0);
  (void)sender.codec.SendDataPacket(data, zm::ZCRCE);
  const auto frames = zpeer::ParseAll(sender.link.AllWritten());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, zpeer::Frame::Kind::kBin16Header);
  EXPECT_EQ(frames[1].data, data);
  EXPECT_EQ(frames[1].end, zm::ZCRCE);
  EXPECT_TRUE(frames[1].crc_ok);
}

// --- frames built from headers and sub-packets ---

TEST(ZmodemFrames, ZsinitAnnouncesEscapingAndCarriesAnEmptyAttention) {
  for (const bool escape_ctl : {false, true}) {
    SCOPED_TRACE(escape_ctl ? "escape-ctl" : "plain");
    CodecRig rig;
    rig.state.nTxCrcKind = 1;
    rig.state.bEscapeCtl = escape_ctl;
    (void)rig.codec.SendZsinit();
    EXPECT_EQ(rig.link.writes.size(), 2u);
    const auto frames = zpeer::ParseAll(rig.link.AllWritten());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].IsHeader(zm::ZSINIT));
    EXPECT_EQ(frames[0].header, (zpeer::Header{0, 0, 0, static_cast<std::uint8_t>(escape_ctl ? 0x40 : 0)}));
    EXPECT_EQ(frames[1].data, Bytes{0x00});
    EXPECT_EQ(frames[1].end, zm::ZCRCW);
    EXPECT_TRUE(frames[1].crc_ok);
  }
}

TEST(ZmodemFrames, ZfileCarriesTheBaseNameAndTheFileFields) {
  struct Case {
    std::string path;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/var/lib/dbferry/site.usr", "site.usr"},
      {"C:\\Remote\\site.usr", "site.usr"},
      {"a:site.usr", "site.usr"},
      {"x/y\\z:w.bin", "w.bin"},
      {"plain.bin", "plain.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CodecRig rig;
    rig.state.nTxCrcKind = 1;
    rig.state.lFileSize = 2048;
    rig.state.lFileTime = 511;
    rig.state.nFilesLeft = 1;
    rig.state.lBytesLeft = 2048;
    EXPECT_TRUE(rig.codec.SendZfile(c.path));
    const auto frames = zpeer::ParseAll(rig.link.AllWritten());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].IsHeader(zm::ZFILE));
    EXPECT_EQ(frames[0].header, (zpeer::Header{0, 0, 0, 0}));
    EXPECT_EQ(frames[1].end, zm::ZCRCW);
    EXPECT_TRUE(frames[1].crc_ok);
    const std::string info(frames[1].data.begin(), frames[1].data.end());
    EXPECT_EQ(info, c.name + std::string(1, '\0') + "2048 777 0 0 1 2048 0" + std::string(1, '\0'));
  }
}

TEST(ZmodemFrames, LongNameIsShortenedToFitTheInformation) {
  const std::string name(300, 'n');
  CodecRig rig;
  rig.state.nTxCrcKind = 1;
  rig.state.lFileSize = 100;
  rig.state.nFilesLeft = 1;
  rig.state.lBytesLeft = 100;
  (void)rig.codec.SendZfile("/db/" + name);
  const auto frames = zpeer::ParseAll(rig.link.AllWritten());
  ASSERT_EQ(frames.size(), 2u);
  const Bytes& info = frames[1].data;
  EXPECT_LE(info.size(), 120u);
  const std::string fields = std::string("100 0 0 0 1 100 0") + '\0';
  ASSERT_GT(info.size(), fields.size() + 1);
  EXPECT_EQ(std::string(info.end() - static_cast<long>(fields.size()), info.end()), fields);
  const std::string sent_name(info.begin(), info.end() - static_cast<long>(fields.size()) - 1);
  EXPECT_EQ(sent_name, name.substr(0, sent_name.size()));
  EXPECT_EQ(info[sent_name.size()], 0);
}

TEST(ZmodemFrames, CancelIsFiveCanBytesInOneWrite) {
  CodecRig rig;
  rig.codec.PutRawByte('x');  // whatever was being assembled is dropped
  (void)rig.codec.SendCan();
  ASSERT_EQ(rig.link.writes.size(), 1u);
  EXPECT_EQ(rig.link.writes[0], Bytes(5, 0x18));
}

TEST(ZmodemFrames, OctalTextValues) {
  const std::vector<std::pair<std::string, long>> cases = {{"0", 0}, {"17", 15}, {"777", 511}, {"14371573627", 1676081047}, {"", 0}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(OctalToInt(text), value);
  }
}

// The peer writes these numbers: they stop at the first character that is no digit of their base
// and stay at the largest long instead of overflowing.
TEST(ZmodemFrames, NumberFieldsAreBoundedAndStopAtTheFirstOtherCharacter) {
  constexpr long kLargest = std::numeric_limits<long>::max();
  struct Case {
    std::string text;
    long octal;
    long decimal;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"12x", 10, 12},
      {"x12", 0, 0},
      {"18", 1, 18},
      {"9", 0, 9},
      {"-5", 0, 0},
      {"+5", 0, 0},
      {"7 7", 7, 7},
      {std::string(21, '7'), kLargest, kLargest},  // 8^21 - 1: exactly the largest long in octal
      {std::string(22, '7'), kLargest, kLargest},
      {"1" + std::string(21, '0'), kLargest, kLargest},  // 8^21: one more
      {std::string(21, '7') + "x", kLargest, kLargest},
      {"9223372036854775807", 0, kLargest},  // the largest long in decimal
      {"9223372036854775806", 0, kLargest - 1},
      {"9223372036854775808", 0, kLargest},
      {std::string(40, '9'), 0, kLargest},
      {std::string(30, '0') + "17", 15, 17},  // leading zeros are no overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OctalToInt(c.text), c.octal);
    EXPECT_EQ(DecimalToLong(c.text), c.decimal);
  }
}

}  // namespace zmodem_framing_test
