// What our side reads from the line: headers in their forms (and the bytes around them), data
// sub-packets with their codes, the ZFILE information, and data sub-packets written into the
// block. The input is built by the test peer's encoders (zmodem_peer.h) or byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "engine/zmodem/block_file.h"
#include "engine/zmodem/zmodem_constants.h"
#include "fake_zmodem_link.h"
#include "no_file_writes.h"
#include "support/named_pipe.h"
#include "zmodem_peer.h"

namespace zmodem_reader_test {

using zpeer::Bytes;
using zpeer::Concat;
using zpeer::ToBytes;

Bytes HexText(const Bytes& values) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Bytes out;
  for (const std::uint8_t b : values) {
    out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
    out.push_back(static_cast<std::uint8_t>(kDigits[b & 0x0F]));
  }
  return out;
}

// A hex header of the variable-length form with any number of header bytes.
Bytes VarHexHeader(int type, const Bytes& header_bytes) {
  Bytes covered{static_cast<std::uint8_t>(type)};
  covered.insert(covered.end(), header_bytes.begin(), header_bytes.end());
  const std::uint16_t crc = zpeer::Crc16(covered);
  covered.push_back(static_cast<std::uint8_t>(crc >> 8));
  covered.push_back(static_cast<std::uint8_t>(crc));
  return Concat({ToBytes("**\x18" "b"), HexText({static_cast<std::uint8_t>(header_bytes.size())}), HexText(covered),
                 Bytes{0x0D, 0x8A, 0x11}});
}

// --- bytes ---

// A line that always says input is waiting and never has any (a driver's readiness without bytes):
// a read still ends with a time-out, and does not spin for ever.
class ReadyButEmptyLink final : public ZmodemLink {
 public:
  bool Write(std::span<const std::uint8_t>) override { return true; }
  int Read(std::span<std::uint8_t>) override {
    ++reads;
    return 0;
  }
  bool WaitReadable(std::chrono::nanoseconds) override { return true; }
  int Available() override { return 0; }
  int ReadPolls() const override { return 4; }
  bool IsLinkDown() override { return false; }
  void ClearRx() override {}
  void ClearTx() override {}
  int reads = 0;
};

TEST(ZmodemReadline, ALineReadyWithoutBytesStillTimesOut) {
  CodecOver<ReadyButEmptyLink, RecordingView> rig;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.codec.readline(), zm::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_GT(rig.link.reads, 1);
}

// --- headers ---

struct HeaderCase {
  const char* name;
  Bytes input;
  bool var_headers;
  int expected;
  zpeer::Header header;
};

TEST(ZmodemGetHeader, DecodesEachFormAndRefusesWhatItMust) {
  const Bytes zrpos = zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0x400));
  Bytes padded_high = zrpos;
  padded_high[0] = 0xAA;  // '*' with bit 7
  Bytes uppercase_position = ToBytes("**\x18" "B09AB0000005c15");  // 5c15 is the CRC of 09 ab 00 00 00
  uppercase_position.insert(uppercase_position.end(), {0x0D, 0x8A, 0x11});
  Bytes uppercase_crc = ToBytes("**\x18" "B0100000023BE50");
  uppercase_crc.insert(uppercase_crc.end(), {0x0D, 0x8A, 0x11});
  Bytes bad_crc = zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23});
  bad_crc[17] = '1';
  Bytes bad_crc32 = zpeer::Bin32Header(zpeer::kZdata, zpeer::Position(7));
  bad_crc32[4] ^= 0x01;
  const Bytes sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes seventeen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

  const std::vector<HeaderCase> cases = {
      {"hex ZRINIT", zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23}), false, zm::ZRINIT, {0, 0, 0, 0x23}},
      {"garbage before the pad is passed over", Concat({ToBytes("abc\x01\xff\r\n*x"), zrpos}), false, zm::ZRPOS,
       {0, 4, 0, 0}},
      {"pad with bit 7", padded_high, false, zm::ZRPOS, {0, 4, 0, 0}},
      {"XON around the pad", Concat({Bytes{0x11, 0x91}, zrpos}), false, zm::ZRPOS, {0, 4, 0, 0}},
      {"uppercase hex reads as zeros: CRC error", uppercase_position, false, 'C', {0, 0, 0, 0}},
      {"uppercase CRC digits: CRC error", uppercase_crc, false, 'C', {0, 0, 0, 0x23}},
      {"hex CRC error", bad_crc, false, 'C', {0, 0, 0, 0x23}},
      {"CRC-32 binary header", zpeer::Bin32Header(zpeer::kZdata, zpeer::Position(0x01020304)), false, zm::ZDATA,
       {4, 3, 2, 1}},
      {"CRC-32 binary header with a CRC error", bad_crc32, false, 'C', {0, 0, 0, 0}},
      {"CRC-32 binary header refused while headers carry their length",
       Concat({zpeer::Bin32Header(zpeer::kZdata, {}), zrpos}), true, zm::ZRPOS, {0, 4, 0, 0}},
      {"only a CRC-32 binary header while headers carry their length", zpeer::Bin32Header(zpeer::kZdata, {}), true, -1,
       {0, 0, 0, 0}},
      {"CRC-16 binary header returned as its form", ToBytes("*\x18" "A\x0a\x00\x00\x00\x00\x00\x00"), false, 'A',
       {0, 0, 0, 0}},
      {"form D returned as itself", ToBytes("*\x18" "D"), false, 'D', {0, 0, 0, 0}},
      {"unknown form", ToBytes("*\x18Z"), false, -1, {0, 0, 0, 0}},
      // Data still in flight after a resend request holds pads and escapes: the search goes on.
      {"unknown form inside other data, then a header", Concat({ToBytes("*\x18Z*\x18\x02"), zrpos}), false, zm::ZRPOS,
       {0, 4, 0, 0}},
      {"nothing at all", {}, false, -1, {0, 0, 0, 0}},
      {"cut off inside the header", Bytes(zrpos.begin(), zrpos.begin() + 10), false, -1, {0, 0, 0, 0}},
      {"variable length with 4 bytes", VarHexHeader(zm::ZACK, {9, 8, 7, 6}), false, zm::ZACK, {9, 8, 7, 6}},
      {"variable length with 16 bytes: all checked, four kept", VarHexHeader(zm::ZACK, sixteen), false, zm::ZACK,
       {1, 2, 3, 4}},
      {"variable length with 0 bytes", VarHexHeader(zm::ZFIN, {}), false, zm::ZFIN, {0, 0, 0, 0}},
      {"variable length above 16 is refused", Concat({VarHexHeader(zm::ZACK, seventeen), zrpos}), false, zm::ZRPOS,
       {0, 4, 0, 0}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    rig.state.bVarHeaders = c.var_headers;
    rig.link.Arrive(c.input);
    ZmodemCodec::Header header{0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(rig.codec.GetHeader(header), c.expected);
    if (c.expected != -1 && c.expected != 'C') {
      EXPECT_EQ(header, c.header);
    }
  }
}

TEST(ZmodemGetHeader, RemembersWhetherTheLastHeaderCarriedACrc32) {
  CodecRig rig;
  rig.link.Arrive(Concat({zpeer::Bin32Header(zpeer::kZdata, {}), zpeer::HexHeader(zpeer::kZrpos, {})}));
  ZmodemCodec::Header header{};
  ASSERT_EQ(rig.codec.GetHeader(header), zm::ZDATA);
  EXPECT_TRUE(rig.codec.RxHeaderCrc32());
  ASSERT_EQ(rig.codec.GetHeader(header), zm::ZRPOS);
  EXPECT_FALSE(rig.codec.RxHeaderCrc32());
}

TEST(ZmodemGetHeader, StreamWithoutPadKeepsTheSearchGoingUntilSilence) {
  CodecRig rig;
  // Bytes keep coming (in many reads) without a header start; only the silence after them ends it.
  for (int i = 0; i < 50; ++i) rig.link.Arrive(ToBytes("no header here "));
  ZmodemCodec::Header header{};
  EXPECT_EQ(rig.codec.GetHeader(header), -1);
  EXPECT_EQ(rig.link.Pending(), 0u);
}

TEST(ZmodemGetHeader, StopRequestEndsTheWaitAtOnce) {
  CodecRig rig;
  rig.link.read_polls = 100000;  // 500 s
  rig.stop = true;
  ZmodemCodec::Header header{};
  EXPECT_EQ(rig.codec.GetHeader(header), -1);
}

// --- data sub-packets ---

// A codec that has just read a CRC-32 ZDATA header, with the sub-packet bytes still to come.
void ReadZdataHeader(CodecRig& rig, const Bytes& after) {
  rig.link.Arrive(zpeer::Bin32Header(zpeer::kZdata, {}));
  rig.link.Arrive(after);
  ZmodemCodec::Header header{};
  ASSERT_EQ(rig.codec.GetHeader(header), zm::ZDATA);
}

TEST(ZmodemRecvDataPacket, CodesForWhatEndsTheSubPacket) {
  const Bytes abc = ToBytes("abc");
  Bytes bad_crc = zpeer::SubPacket32(abc, zpeer::kZcrcg);
  bad_crc[0] = 'x';
  // ZDLE, three CAN and then a frame end: the CAN bytes are passed over.
  Bytes cans_then_end = Concat({abc, Bytes{0x18, 0x18, 0x18, 0x18, 'i'}});
  {
    const Bytes crc_part = zpeer::SubPacket32(abc, zpeer::kZcrcg);
    cans_then_end.insert(cans_then_end.end(), crc_part.begin() + 5, crc_part.end());
  }
  const Bytes abc_q = zpeer::SubPacket32(abc, zpeer::kZcrcq);
  const Bytes rub_w = zpeer::SubPacket32(Bytes{0x7F, 0xFF}, zpeer::kZcrcw);
  struct Case {
    const char* name;
    Bytes input;
    int length;
    int expected;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"ZCRCG", zpeer::SubPacket32(abc, zpeer::kZcrcg), 1024, zm::kGotCrcg, abc},
      {"five CAN bytes: the sender cancelled", Concat({abc, Bytes(5, 0x18)}), 1024, 'A', {}},
      {"CRC error", bad_crc, 1024, 'C', {}},
      {"silence inside the sub-packet", abc, 1024, 'T', {}},
      {"longer than asked for", zpeer::SubPacket32(ToBytes("0123456789A"), zpeer::kZcrcg), 10, 0, {}},
      {"exactly as long as asked for", zpeer::SubPacket32(ToBytes("0123456789"), zpeer::kZcrce), 10, zm::kGotCrce,
       ToBytes("0123456789")},
      {"XON and XOFF are passed over", Concat({Bytes{'a', 0x11, 'b', 0x93, 'c'}, Bytes(abc_q.begin() + 3, abc_q.end())}),
       1024, zm::kGotCrcq, abc},
      {"up to three CAN bytes after ZDLE are passed over", cans_then_end, 1024, zm::kGotCrcg, abc},
      {"escaped 0x7F and 0xFF", Concat({Bytes{0x18, 'l', 0x18, 'm'}, Bytes(rub_w.begin() + 2, rub_w.end())}), 1024,
       zm::kGotCrcw, Bytes{0x7F, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    ReadZdataHeader(rig, c.input);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.length) + 1);
    EXPECT_EQ(rig.codec.RecvDataPacket(buffer, c.length), c.expected);
    if (zm::IsFrameEnd(c.expected)) {
      ASSERT_EQ(rig.state.nRxCount, static_cast<int>(c.data.size()));
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + rig.state.nRxCount), c.data);
    }
  }
}

TEST(ZmodemRecvDataPacket, EscapeCtlDropsUnescapedControlBytes) {
  CodecRig rig;
  rig.state.bEscapeCtl = true;
  const Bytes sub = zpeer::SubPacket32(ToBytes("ab"), zpeer::kZcrce);
  ReadZdataHeader(rig, Concat({Bytes{'a', 0x01, 0x0D, 0x8A}, Bytes(sub.begin() + 1, sub.end())}));
  std::vector<std::uint8_t> buffer(1025);
  EXPECT_EQ(rig.codec.RecvDataPacket(buffer, 1024), zm::kGotCrce);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + rig.state.nRxCount), ToBytes("ab"));
}

TEST(ZmodemRecvDataPacket, AfterAHexHeaderNothingIsRead) {
  CodecRig rig;
  const Bytes sub = zpeer::SubPacket32(ToBytes("data"), zpeer::kZcrcw);
  rig.link.Arrive(zpeer::HexHeader(zpeer::kZdata, {}));
  rig.link.Arrive(sub);
  ZmodemCodec::Header header{};
  ASSERT_EQ(rig.codec.GetHeader(header), zm::ZDATA);
  std::vector<std::uint8_t> buffer(1025);
  EXPECT_EQ(rig.codec.RecvDataPacket(buffer, 1024), 0);
  EXPECT_EQ(rig.link.Pending(), sub.size()) << "the sub-packet's bytes are left on the line";
}

// --- ZFILE information ---

TEST(ZmodemRecvZfile, TakesNameLengthAndTimeOnlyWhenTheFieldsAreThere) {
  struct Case {
    const char* name;
    std::string info;
    int expected;
    std::string file_name;
    long length;
    long time;  // lRxFileTime
  };
  const std::string nul(1, '\0');
  constexpr long kLargest = std::numeric_limits<long>::max();
  const std::vector<Case> cases = {
      {"name and only the length", "site.usr" + nul + "1024" + nul, -1, "", 0, 0},
      {"length and time without a blank after the time", "site.usr" + nul + "1024 17" + nul, -1, "", 0, 0},
      {"name, length, time and mode", "site.usr" + nul + "1024 17 100644" + nul, zm::ZFILE, "site.usr", 1024, 15 + 28800},
      {"as lrzsz sends it", "block.bin" + nul + "1024 14371573627 100644 0 1 1024" + nul, zm::ZFILE, "block.bin", 1024,
       1676081047L + 28800},
      {"no terminator at all", "site.usr 1024 17 0", -1, "", 0, 0},
      {"fields without a terminator", "x" + nul + "5 0 0", zm::ZFILE, "x", 5, 28800},
      {"digits stop at another character", "f" + nul + "12x 17y 0" + nul, zm::ZFILE, "f", 12, 15 + 28800},
      {"empty length and time", "f" + nul + "  0" + nul, zm::ZFILE, "f", 0, 28800},
      {"time of 22 sevens", "f" + nul + "1 " + std::string(22, '7') + " 0" + nul, zm::ZFILE, "f", 1, kLargest},
      {"time just below the largest", "f" + nul + "1 " + std::string(21, '7') + " 0" + nul, zm::ZFILE, "f", 1,
       kLargest},
      {"huge length", "f" + nul + std::string(40, '9') + " 0 0" + nul, zm::ZFILE, "f", kLargest, 28800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    rig.link.Arrive(zpeer::Bin32Header(zpeer::kZfile, {}));
    rig.link.Arrive(zpeer::SubPacket32(ToBytes(c.info), zpeer::kZcrcw));
    std::string name;
    long length = 0;
    EXPECT_EQ(rig.codec.RecvZfile(name, length, false), c.expected);
    EXPECT_EQ(rig.view.Text(kControlStatus), "  ZFILE infomation 00 00 00 00...");
    if (c.expected == zm::ZFILE) {
      EXPECT_EQ(name, c.file_name);
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(rig.state.lRxFileTime, c.time);
    }
  }
}

TEST(ZmodemRecvZfile, RefusesOtherHeadersEmptyInformationAndHexHeaders) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const std::vector<Case> cases = {
      {"another header", Concat({zpeer::Bin32Header(zpeer::kZdata, {}), zpeer::SubPacket32(ToBytes("a\0" "1 2 3"), 'k')})},
      {"empty information", Concat({zpeer::Bin32Header(zpeer::kZfile, {}), zpeer::SubPacket32({}, zpeer::kZcrcw)})},
      {"ZFILE as a hex header", Concat({zpeer::HexHeader(zpeer::kZfile, {}),
                                        zpeer::SubPacket32(ToBytes(std::string("a\0" "1 2 3", 7)), zpeer::kZcrcw)})},
      {"silence", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    rig.link.Arrive(c.input);
    std::string name;
    long length = 0;
    EXPECT_EQ(rig.codec.RecvZfile(name, length, false), -1);
  }
}

TEST(ZmodemRecvZfile, LongInformationIsBoundedToWhatArrived) {
  // A full sub-packet without a single terminator: a name of at most 255 characters, and no field.
  CodecRig rig;
  rig.link.Arrive(zpeer::Bin32Header(zpeer::kZfile, {}));
  rig.link.Arrive(zpeer::SubPacket32(Bytes(1024, 'n'), zpeer::kZcrcw));
  std::string name;
  long length = 0;
  EXPECT_EQ(rig.codec.RecvZfile(name, length, false), -1);

  CodecRig named;
  const std::string info = std::string(400, 'n') + '\0' + "77 0 0" + '\0';
  named.link.Arrive(zpeer::Bin32Header(zpeer::kZfile, {}));
  named.link.Arrive(zpeer::SubPacket32(ToBytes(info), zpeer::kZcrcw));
  EXPECT_EQ(named.codec.RecvZfile(name, length, false), zm::ZFILE);
  EXPECT_EQ(name, std::string(255, 'n'));
  EXPECT_EQ(length, 77);
}

TEST(ZmodemRecvZfile, WithTheHeaderAlreadyReadOnlyTheInformationIsRead) {
  CodecRig rig;
  rig.link.Arrive(zpeer::Bin32Header(zpeer::kZfile, {}));
  ZmodemCodec::Header header{};
  ASSERT_EQ(rig.codec.GetHeader(header), zm::ZFILE);
  rig.link.Arrive(zpeer::SubPacket32(ToBytes(std::string("f\0" "9 10 0", 8)), zpeer::kZcrcw));
  std::string name;
  long length = 0;
  EXPECT_EQ(rig.codec.RecvZfile(name, length, true), zm::ZFILE);
  EXPECT_EQ(name, "f");
  EXPECT_EQ(length, 9);
  EXPECT_EQ(rig.state.lRxFileTime, 8 + 28800);
  EXPECT_TRUE(rig.view.Text(kControlStatus).empty()) << "no header was read, so none is shown";
}

// --- data sub-packets into the block ---

class ZmodemBlockData : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (trace_.Path() / "site.usr").string();
    std::ofstream(path_, std::ios::binary).write(std::string(kFileSize, '\xAA').data(), kFileSize);
  }
  std::string FileBytes() const { return testfiles::ReadFileText(path_); }
  static constexpr long kFileSize = 1000;
  static constexpr std::uint64_t kOffset = 176;
  static constexpr std::uint32_t kBlock = 300;
  TraceFolder trace_;
  std::string path_;
};

TEST_F(ZmodemBlockData, SubPacketIsWrittenAtTheReceivePositionOfTheBlock) {
  BlockFile file;
  ASSERT_TRUE(file.Open(path_, BlockFile::Mode::kWrite, kOffset, kBlock));
  CodecRig rig;
  rig.state.lRxFileOffset = 100;
  rig.state.lBytesTransferred = 100;
  ReadZdataHeader(rig, zpeer::SubPacket32(ToBytes("0123456789AB"), zpeer::kZcrcg));
  EXPECT_EQ(rig.codec.RecvDataSubPacket(file), zm::kGotCrcg);
  file.Close();

  const std::string bytes = FileBytes();
  EXPECT_EQ(bytes.substr(kOffset + 100, 12), "0123456789AB");
  EXPECT_EQ(bytes.substr(0, kOffset + 100), std::string(kOffset + 100, '\xAA'));
  EXPECT_EQ(bytes.substr(kOffset + 112), std::string(kFileSize - kOffset - 112, '\xAA'));
  EXPECT_EQ(rig.state.lRxFileOffset, 112);
  EXPECT_EQ(rig.state.lBytesTransferred, 112);
  EXPECT_EQ(rig.state.nSubPacketCount, 1);
  EXPECT_EQ(rig.counters.bytes_done.load(), 112);
  EXPECT_EQ(rig.view.Text(kControlStatus), "  Sub Packet #1 received (ZCRCG) : 100(size:12)...");
  EXPECT_EQ(rig.view.Text(kControlTransmitted), "112 bytes");
  EXPECT_EQ(rig.view.Text(kControlPacketLength), "12 bytes");
  const auto lines = trace_.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "> Curr[0x00000114]  30 31 32 33 34 35 36 37 38 39"), lines.end());
}

TEST_F(ZmodemBlockData, DataBeyondTheBlockIsRefusedAndNeverWritten) {
  struct Case {
    const char* name;
    long position;
    std::size_t size;
    int expected;
  };
  const std::vector<Case> cases = {
      {"fills the block exactly", 200, 100, zm::kGotCrce},
      {"one byte past the end", 200, 101, 'B'},
      {"a full sub-packet into a short block", 0, 1024, 'B'},
      {"starts at the end", 300, 1, 'B'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path_, std::ios::binary).write(std::string(kFileSize, '\xAA').data(), kFileSize);
    BlockFile file;
    ASSERT_TRUE(file.Open(path_, BlockFile::Mode::kWrite, kOffset, kBlock));
    CodecRig rig;
    rig.state.lRxFileOffset = c.position;
    ReadZdataHeader(rig, zpeer::SubPacket32(Bytes(c.size, 0x55), zpeer::kZcrce));
    EXPECT_EQ(rig.codec.RecvDataSubPacket(file), c.expected);
    file.Close();
    const std::string bytes = FileBytes();
    if (c.expected == 'B') {
      EXPECT_EQ(bytes, std::string(kFileSize, '\xAA'));
      EXPECT_EQ(rig.state.lRxFileOffset, c.position);
    } else {
      EXPECT_EQ(bytes.substr(kOffset + static_cast<std::size_t>(c.position), c.size), std::string(c.size, '\x55'));
      EXPECT_EQ(bytes.substr(kOffset + kBlock), std::string(kFileSize - kOffset - kBlock, '\xAA'));
    }
  }
}

TEST_F(ZmodemBlockData, FailedFileWriteGivesTheWriteCode) {
  BlockFile file;
  ASSERT_TRUE(file.Open(path_, BlockFile::Mode::kWrite, 0, 4096));
  const ScopedNoFileWrites full_disk;
  CodecRig rig;
  ReadZdataHeader(rig, zpeer::SubPacket32(ToBytes("abc"), zpeer::kZcrcg));
  EXPECT_EQ(rig.codec.RecvDataSubPacket(file), '@');
  EXPECT_EQ(rig.state.lRxFileOffset, 0);
}

// After the first sub-packet, the file is written in large pieces; a sub-packet the sender wants
// acknowledged is in the file before it counts, so a full disk fails it with the write code.
TEST_F(ZmodemBlockData, AcknowledgedSubPacketThatCannotBeWrittenGivesTheWriteCode) {
  struct Case {
    std::uint8_t frame_end;
    int expected;
    long position_after;
  };
  const std::vector<Case> cases = {
      {zpeer::kZcrcg, zm::kGotCrcg, 20},  // held back: not acknowledged, the failure shows later
      {zpeer::kZcrce, zm::kGotCrce, 20},
      {zpeer::kZcrcq, '@', 10},
      {zpeer::kZcrcw, '@', 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_end);
    BlockFile file;
    ASSERT_TRUE(file.Open(path_, BlockFile::Mode::kWrite, kOffset, kBlock));
    CodecRig rig;
    ReadZdataHeader(rig, zpeer::SubPacket32(Bytes(10, 0x31), zpeer::kZcrcg));
    ASSERT_EQ(rig.codec.RecvDataSubPacket(file), zm::kGotCrcg);
    const ScopedNoFileWrites full_disk;
    rig.link.Arrive(zpeer::SubPacket32(Bytes(10, 0x32), c.frame_end));
    EXPECT_EQ(rig.codec.RecvDataSubPacket(file), c.expected);
    EXPECT_EQ(rig.state.lRxFileOffset, c.position_after);
    if (c.expected != '@') {
      EXPECT_FALSE(file.Flush()) << "what was held back is reported lost";
    }
  }
}

// Bytes held back reach the file in the order written, before any write elsewhere, when the
// buffer is full and at Flush; never outside the block.
TEST_F(ZmodemBlockData, HeldBackBytesReachTheFileInOrderAndInsideTheBlock) {
  BlockFile file;
  ASSERT_TRUE(file.Open(path_, BlockFile::Mode::kWrite, kOffset, kBlock));
  auto in_file = [&](std::size_t position, std::size_t size) { return FileBytes().substr(kOffset + position, size); };
  ASSERT_TRUE(file.WriteAt(0, ToBytes("first")));
  EXPECT_EQ(in_file(0, 5), "first") << "the first write goes to the file at once";
  ASSERT_TRUE(file.WriteAt(5, ToBytes("second")));
  ASSERT_TRUE(file.WriteAt(11, ToBytes("third")));
  EXPECT_EQ(in_file(5, 11), std::string(11, '\xAA')) << "held back";
  ASSERT_TRUE(file.WriteAt(3, ToBytes("XY")));  // a resend from an earlier place
  EXPECT_EQ(in_file(0, 16), "firstsecondthird");
  ASSERT_TRUE(file.WriteAt(5, ToBytes("Z")));
  EXPECT_EQ(in_file(0, 16), "firstsecondthird") << "XY and Z are held back together";
  EXPECT_FALSE(file.WriteAt(kBlock - 1, ToBytes("ab"))) << "past the block's end";
  ASSERT_TRUE(file.Flush());
  EXPECT_EQ(in_file(0, 16), "firXYZecondthird");
  EXPECT_EQ(FileBytes().substr(0, kOffset), std::string(kOffset, '\xAA'));
  EXPECT_EQ(FileBytes().substr(kOffset + 16), std::string(kFileSize - kOffset - 16, '\xAA'));

  // A block larger than the buffer: the buffer goes out whenever it is full.
  const std::string big = path_ + ".big";
  constexpr std::uint32_t kBig = 200 * 1024;
  std::ofstream(big, std::ios::binary).write(std::string(kBig, '\xAA').data(), kBig);
  ASSERT_TRUE(file.Open(big, BlockFile::Mode::kWrite, 0, kBig));
  const Bytes chunk(1000, 0x5A);
  std::uint32_t position = 0;
  for (; position + chunk.size() <= kBig; position += static_cast<std::uint32_t>(chunk.size())) {
    ASSERT_TRUE(file.WriteAt(position, chunk));
  }
  const std::string before_flush = testfiles::ReadFileText(big);
  EXPECT_GE(before_flush.find('\xAA'), 64u * 1024) << "full buffers were written";
  EXPECT_LT(before_flush.find('\xAA'), position) << "the rest waits for Flush";
  ASSERT_TRUE(file.Flush());
  const std::string after = testfiles::ReadFileText(big);
  EXPECT_EQ(after.find('\xAA'), position);
  std::filesystem::remove(big);
}

TEST_F(ZmodemBlockData, OnlyARegularFileIsOpenedAndANamedPipeDoesNotHoldTheOpen) {
  const support::NamedPipe pipe(path_ + ".pipe");
  for (const BlockFile::Mode mode : {BlockFile::Mode::kRead, BlockFile::Mode::kWrite}) {
    BlockFile file;
    bool opened = true;
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { opened = file.Open(pipe.Path(), mode, 0, 16); }));
    EXPECT_FALSE(opened);
    EXPECT_FALSE(file.Open(trace_.Path().string(), mode, 0, 16)) << "a folder";
    EXPECT_TRUE(file.Open(path_, mode, 0, 16));
  }
}

TEST_F(ZmodemBlockData, ErrorsOfTheSubPacketArePassedOnWithoutWriting) {
  BlockFile file;
  ASSERT_TRUE(file.Open(path_, BlockFile::Mode::kWrite, kOffset, kBlock));
  CodecRig rig;
  ReadZdataHeader(rig, Concat({ToBytes("abc"), Bytes(5, 0x18)}));
  EXPECT_EQ(rig.codec.RecvDataSubPacket(file), 'A');
  file.Close();
  EXPECT_EQ(FileBytes(), std::string(kFileSize, '\xAA'));
  EXPECT_EQ(rig.state.nSubPacketCount, 0);
}

}  // namespace zmodem_reader_test
