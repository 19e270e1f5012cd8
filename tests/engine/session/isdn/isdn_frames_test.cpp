// The ISDN session's frames: the requests byte by byte, the DATA_PC in both directions, the
// answers the PC sends and the block arithmetic of a range.
#include "engine/session/isdn/isdn_frames.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace isdn_session {
namespace isdn_frames_test {

using Bytes = std::vector<std::uint8_t>;

TEST(IsdnFrames, AnswersThePcSendsAreEightBytesWithoutEtx) {
  EXPECT_EQ(BuildAckNack(0x13, false, 0), (Bytes{0x02, 0x13, 0x17, 0x04, 0, 0, 0, 0}));
  EXPECT_EQ(BuildAckNack(0x13, true, 0x01020304), (Bytes{0x02, 0x13, 0x16, 0x04, 1, 2, 3, 4}));
}

TEST(IsdnFrames, BlockCountAndValidLengthOfARange) {
  EXPECT_EQ(DataPcBlockCount(0), 0u);
  EXPECT_EQ(DataPcBlockCount(1024), 1u);
  EXPECT_EQ(DataPcBlockCount(0x2801), 11u);
  EXPECT_EQ(DataPcBlockCount(0xFFFFFFFFu), 0x400000u);  // no overflow at the top of the range
  // The last frame of a 0x2801-byte block carries one byte although the read took 1024.
  EXPECT_EQ(DataPcValidLength(1024, 10 * 1024, 0x2801), 1u);
  EXPECT_EQ(DataPcValidLength(1024, 0, 0x2801), 1024u);
  // A short read (the file ends) is taken as it is.
  EXPECT_EQ(DataPcValidLength(300, 0, 0x2801), 300u);
  EXPECT_EQ(DataPcValidLength(1024, 0x2801, 0x2801), 0u);
}

TEST(IsdnFrames, DataPcLastShortBlockIsZeroFilledAndSummedWhole) {
  const Bytes one{0xAB};
  const DataPcFrame frame = BuildDataPc(0x12, 10, one);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), (Bytes{0x02, 0x12, 0x15, 0, 0, 0, 10, 0x00, 0x01, 0xAB}));
  EXPECT_TRUE(std::all_of(frame.begin() + 10, frame.begin() + 1033, [](std::uint8_t b) { return b == 0; }));
  const std::uint16_t sum = 0x02 + 0x12 + 0x15 + 10 + 0x01 + 0xAB;
  EXPECT_EQ(frame[1033], sum >> 8);
  EXPECT_EQ(frame[1034], sum & 0xFF);
  EXPECT_EQ(frame[1035], 0x03);
}

TEST(IsdnFrames, DataPcSumDropsCarriesAndReadsBack) {
  const Bytes full(1024, 0xFF);
  const DataPcFrame frame = BuildDataPc(0x13, 0x00010002, full);
  // 1024 * 0xFF plus the header overflows 16 bits; only the low 16 bits are sent.
  const std::uint32_t wide = 1024u * 0xFF + 0x02 + 0x13 + 0x15 + 0x01 + 0x02 + 0x04 + 0x00;
  EXPECT_EQ((frame[1033] << 8) | frame[1034], static_cast<int>(wide & 0xFFFF));

  const auto view = ReadDataPc(frame);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->block_no, 0x00010002u);
  EXPECT_EQ(view->valid_length, 1024);
  EXPECT_TRUE(view->sum_ok);
  EXPECT_EQ(view->data.size(), 1024u);
}

TEST(IsdnFrames, ReceivedDataPcFaults) {
  DataPcFrame changed = BuildDataPc(0x13, 5, Bytes(1024, 0x11));
  changed[500] ^= 0x01;
  EXPECT_FALSE(ReadDataPc(changed)->sum_ok);

  // A count above 1024 from the exchange never reads past the frame's data.
  DataPcFrame too_long = BuildDataPc(0x13, 5, Bytes(1024, 0x11));
  too_long[7] = 0xFF;
  too_long[8] = 0xFF;
  EXPECT_EQ(ReadDataPc(too_long)->data.size(), 1024u);

  const Bytes short_entry(1035, 0);
  EXPECT_FALSE(ReadDataPc(short_entry));
}

TEST(IsdnFrames, DatabaseResMustEchoAddressAndSize) {
  const Bytes answer{0x02, 0x10, 0x22, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x28, 0x01, 0x03};
  EXPECT_TRUE(DatabaseResEchoes(answer, 0x00100000, 0x2801));
  EXPECT_FALSE(DatabaseResEchoes(answer, 0x00100000, 0x2800));
  EXPECT_FALSE(DatabaseResEchoes(answer, 0x00100001, 0x2801));
  EXPECT_FALSE(DatabaseResEchoes(Bytes(answer.begin(), answer.begin() + 11), 0x00100000, 0x2801));
}

TEST(IsdnFrames, AckNackLogLine) {
  EXPECT_EQ(AckNackLogLine(BuildAckNack(0x13, false, 0)), "ACK/NACK      > 02 13 17 04 00 00 00 00 \n");
}

}  // namespace isdn_frames_test
}  // namespace isdn_session
