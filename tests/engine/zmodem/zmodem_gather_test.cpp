// Gathered sub-packets: while the sender gathers, ZCRCG sub-packets are held and leave together;
// the bytes on the line are those of one write per frame, in the same order, only cut into fewer
// writes, none longer than the gathering's limit and none that splits a frame. A frame of another
// kind takes what is held along, and WriteHeld sends it on its own.
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <vector>

#include "engine/zmodem/zmodem_constants.h"
#include "fake_zmodem_link.h"
#include "zmodem_peer.h"

namespace zmodem_gather_test {

using zpeer::Bytes;

// What the codec sends of one block: ZDATA, then sub-packets (data and frame end), then ZEOF.
struct SubPacket {
  Bytes data;
  std::uint8_t end;
};

Bytes Filled(std::size_t size, std::uint8_t first, std::uint8_t step) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * step);
  return bytes;
}

// Sub-packets of many lengths: 1 KiB of every byte value, 1 KiB that is all escapes (twice as
// long on the line), and short ones, with a ZCRCQ among them and a ZCRCE at the end.
std::vector<SubPacket> Block() {
  std::vector<SubPacket> block;
  for (int i = 0; i < 9; ++i) block.push_back({Filled(1024, static_cast<std::uint8_t>(i), 7), zm::ZCRCG});
  block.push_back({Filled(1024, 3, 5), zm::ZCRCQ});
  for (int i = 0; i < 5; ++i) block.push_back({Bytes(1024, zm::ZDLE), zm::ZCRCG});
  for (const std::size_t size : {100u, 32u, 1u, 256u}) block.push_back({Filled(size, 0x40, 0xCD), zm::ZCRCG});
  block.push_back({Filled(500, 0x11, 1), zm::ZCRCE});
  return block;
}

struct Sent {
  std::vector<Bytes> writes;
  // The bytes written once each sub-packet had been handed to the codec.
  std::vector<std::size_t> written_after;
};

Sent SendBlock(bool gather) {
  CodecRig rig;
  rig.state.nTxCrcKind = 1;
  rig.codec.GatherSubPackets(gather);
  EXPECT_TRUE(rig.codec.SendZdata(0));
  Sent sent;
  for (const SubPacket& sub_packet : Block()) {
    EXPECT_TRUE(rig.codec.SendDataPacket(sub_packet.data, sub_packet.end));
    sent.written_after.push_back(rig.link.AllWritten().size());
  }
  EXPECT_TRUE(rig.codec.SendBinHeader(zm::ZEOF, {0, 0, 0, 0}));
  sent.writes = rig.link.writes;
  return sent;
}

std::set<std::size_t> WriteEnds(const std::vector<Bytes>& writes) {
  std::set<std::size_t> ends;
  std::size_t at = 0;
  for (const Bytes& w : writes) ends.insert(at += w.size());
  return ends;
}

Bytes Joined(const std::vector<Bytes>& writes) {
  Bytes all;
  for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

TEST(ZmodemGathering, SameBytesInFewerWritesNoneLongerThanTheLimitNoneSplittingAFrame) {
  const Sent one_by_one = SendBlock(false);
  const Sent gathered = SendBlock(true);
  const std::vector<SubPacket> block = Block();

  ASSERT_EQ(one_by_one.writes.size(), block.size() + 2) << "without gathering, a write per frame";
  EXPECT_EQ(Joined(gathered.writes), Joined(one_by_one.writes));
  EXPECT_LE(gathered.writes.size() * 3, one_by_one.writes.size());
  for (const Bytes& w : gathered.writes) EXPECT_LE(w.size(), ZmodemCodec::kGatherMost);
  // Every gathered write ends where a frame ends.
  const std::set<std::size_t> frame_ends = WriteEnds(one_by_one.writes);
  for (const std::size_t end : WriteEnds(gathered.writes)) EXPECT_TRUE(frame_ends.contains(end)) << end;
  // The ZCRCQ and the ZCRCE, which wait for an answer, are out with all before them.
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i].end == zm::ZCRCG) continue;
    EXPECT_EQ(gathered.written_after[i], one_by_one.written_after[i]) << "sub-packet " << i;
  }
  // The peer's own decoder reads the whole block back.
  const auto frames = zpeer::ParseAll(Joined(gathered.writes));
  ASSERT_EQ(frames.size(), block.size() + 2);
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_EQ(frames[i + 1].data, block[i].data);
    EXPECT_TRUE(frames[i + 1].crc_ok);
  }
}

TEST(ZmodemGathering, WriteHeldSendsWhatIsHeldOnce) {
  CodecRig rig;
  rig.state.nTxCrcKind = 1;
  rig.codec.GatherSubPackets(true);
  ASSERT_TRUE(rig.codec.SendZdata(0));
  const std::size_t header = rig.link.AllWritten().size();
  const Bytes data = Filled(200, 0, 3);
  ASSERT_TRUE(rig.codec.SendDataPacket(data, zm::ZCRCG));
  ASSERT_TRUE(rig.codec.SendDataPacket(data, zm::ZCRCG));
  EXPECT_EQ(rig.link.writes.size(), 1u) << "two short sub-packets are held";

  EXPECT_TRUE(rig.codec.WriteHeld());
  ASSERT_EQ(rig.link.writes.size(), 2u);
  const Bytes all = rig.link.AllWritten();
  const auto frames = zpeer::ParseAll(all);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].data, data);
  EXPECT_EQ(rig.link.writes[1].size(), all.size() - header);

  EXPECT_TRUE(rig.codec.WriteHeld()) << "nothing held is nothing to fail";
  EXPECT_EQ(rig.link.writes.size(), 2u);
}

// A link that does not take what was held: the write that carried it fails, and what it carried
// is not sent again in front of the next frame.
TEST(ZmodemGathering, HeldBytesThatTheLinkRefusedAreGone) {
  struct Case {
    const char* name;
    bool by_write_held;  // what is held goes by WriteHeld, else with the next header
  };
  for (const Case c : {Case{"WriteHeld", true}, Case{"next header", false}}) {
    SCOPED_TRACE(c.name);
    CodecRig rig;
    rig.state.nTxCrcKind = 1;
    rig.codec.GatherSubPackets(true);
    ASSERT_TRUE(rig.codec.SendDataPacket(Filled(300, 1, 1), zm::ZCRCG));
    ASSERT_TRUE(rig.link.writes.empty());
    rig.link.write_result = false;
    EXPECT_FALSE(c.by_write_held ? rig.codec.WriteHeld() : rig.codec.SendZdata(0));
    rig.link.write_result = true;
    rig.link.writes.clear();
    ASSERT_TRUE(rig.codec.SendZdata(300));
    CodecRig alone;
    alone.state.nTxCrcKind = 1;
    ASSERT_TRUE(alone.codec.SendZdata(300));
    EXPECT_EQ(rig.link.writes, alone.link.writes) << "ZDATA alone";
  }
}

}  // namespace zmodem_gather_test
