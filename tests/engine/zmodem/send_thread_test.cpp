// Our sender (a database upload) against a scripted receiver: the block's data in sub-packets of
// the pacing's length with ZCRCQ where the pacing puts it, positions outside the block refused,
// the receiver's ZRPOS between sub-packets seen also while the receive queue carries the input,
// and the ways a send fails: no file, a short file, a line that takes nothing, a silent receiver.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/zmodem/send_form.h"
#include "engine/zmodem/zmodem_state.h"
#include "platform/program_variant.h"
#include "sim/build_kind.h"
#include "zmodem_line_fixture.h"

namespace send_thread_test {

using zpeer::Bytes;
using zpeer::Concat;
using zpeer::Frame;

constexpr std::uint64_t kOffset = 176;

// Our line's back-end with every write it takes kept, each with whether the test had marked a
// moment before the write began. Written on the transfer thread, read by the test.
class RecordingLink final : public ZmodemLink {
 public:
  explicit RecordingLink(ZmodemLink& line) : line_(line) {}

  struct Written {
    Bytes bytes;
    bool after_mark;
  };
  void Mark() { marked_ = true; }
  [[nodiscard]] std::size_t BytesRead() const { return read_.load(); }
  [[nodiscard]] std::vector<Written> Writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
  }

  bool Write(std::span<const std::uint8_t> bytes) override {
    {
      const std::lock_guard lock(mutex_);
      writes_.push_back({Bytes(bytes.begin(), bytes.end()), marked_.load()});
    }
    return line_.Write(bytes);
  }
  int Read(std::span<std::uint8_t> buffer) override {
    const int n = line_.Read(buffer);
    if (n > 0) read_ += static_cast<std::size_t>(n);
    return n;
  }
  bool WaitReadable(std::chrono::nanoseconds timeout) override { return line_.WaitReadable(timeout); }
  int Available() override { return line_.Available(); }
  int ReadPolls() const override { return line_.ReadPolls(); }
  std::chrono::nanoseconds OutputDrainTime() override { return line_.OutputDrainTime(); }
  bool IsLinkDown() override { return line_.IsLinkDown(); }
  bool IsCallDown() const override { return line_.IsCallDown(); }
  void BeforeSubPacket() override { line_.BeforeSubPacket(); }
  void ClearRx() override { line_.ClearRx(); }
  void ClearTx() override { line_.ClearTx(); }

 private:
  ZmodemLink& line_;
  mutable std::mutex mutex_;
  std::vector<Written> writes_;
  std::atomic<bool> marked_{false};
  std::atomic<std::size_t> read_{0};
};

Bytes Joined(const std::vector<RecordingLink::Written>& writes) {
  Bytes all;
  for (const auto& w : writes) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
  return all;
}

// Where each frame of a stream without rewinds lies: the writes its first and last bytes went in.
struct PlacedFrame {
  Frame frame;
  std::size_t first_write;
  std::size_t last_write;
};

std::vector<PlacedFrame> PlaceFrames(const std::vector<RecordingLink::Written>& writes) {
  std::vector<std::size_t> ends;  // where each write ends in the stream
  for (const auto& w : writes) ends.push_back((ends.empty() ? 0 : ends.back()) + w.bytes.size());
  const auto write_of = [&](std::size_t at) {
    return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
  };
  std::vector<PlacedFrame> placed;
  std::size_t at = 0;
  for (Frame& frame : zpeer::ParseAll(Joined(writes))) {
    at += frame.skipped.size();
    const std::size_t start = at;
    at += frame.raw.size();
    placed.push_back({std::move(frame), write_of(start), write_of(at - 1)});
  }
  return placed;
}

// Where in the stream the first ZDATA for a position starts: a receiver that has asked for data
// again hunts for it in whatever comes.
std::optional<std::size_t> ZdataAt(const Bytes& stream, std::uint32_t position) {
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != '*' || stream[i + 1] != zpeer::kZdle || stream[i + 2] != 'C') continue;
    const auto frames = zpeer::ParseAll(Bytes(stream.begin() + static_cast<long>(i), stream.end()));
    if (!frames.empty() && frames[0].IsHeader(zpeer::kZdata) && frames[0].crc_ok && frames[0].Pos() == position) {
      return i;
    }
  }
  return std::nullopt;
}

// What the receiver collected of the data: the block by position, each sub-packet's length and
// frame end, the ZDATA positions and the ZEOF position.
struct Collected {
  Bytes image;
  std::vector<std::size_t> sizes;
  std::string ends;
  std::vector<std::uint32_t> zdata_at;
  std::optional<std::uint32_t> eof_at;
  bool all_crcs_good = true;
  int bad_headers = 0;  // what looked like a header while hunting, with a bad CRC
};

class SendThreadTest : public ZmodemLineTest {
 protected:
  // The database file: a header, the block, the next block's bytes.
  void PrepareFile(const Bytes& block, std::size_t file_block_bytes) {
    block_ = block;
    source_ = dir_ / "site.usr";
    const std::size_t in_file = std::min(file_block_bytes, block.size());
    const std::size_t trailer = file_block_bytes >= block.size() ? 300 : 0;
    Bytes file(kOffset + in_file + trailer, 0x55);
    std::fill_n(file.begin(), kOffset, 0xAA);
    std::copy_n(block.begin(), in_file, file.begin() + kOffset);
    WriteFile(source_, file);
  }
  void StartSend() {
    TransferRequest request =
        Request(TransferDirection::kSend, source_, kOffset, static_cast<std::uint32_t>(block_.size()));
    request.send_form = form_;
    if (recording_) request.link = recording_.get();
    controller_ = std::make_unique<FileTransferController>(request);
    controller_->Start();
  }
  int Finish() {
    EXPECT_TRUE(controller_->WaitFinished(std::chrono::minutes(2)));
    return controller_->Result().result_code;
  }

  std::optional<Frame> NextHeader() { return peer_->NextHeader(); }

  // Answers our sender's start as a receiver would, up to (and with) its ZFILE information.
  ::testing::AssertionResult AnswerUpToZfile(Bytes* zfile_info = nullptr) {
    if (auto answered = AnswerZrqinit(); !answered) return answered;
    if (auto zsinit = AwaitZsinit(); !zsinit) return zsinit;
    peer_->Send(zpeer::HexHeader(zpeer::kZack));
    return AwaitZfile(zfile_info);
  }
  // Our ZRQINIT, answered with a ZRINIT.
  ::testing::AssertionResult AnswerZrqinit() {
    const auto frame = NextHeader();
    if (!frame || !frame->IsHeader(zpeer::kZrqinit) || !frame->crc_ok) return Fail("ZRQINIT", frame);
    peer_->Send(zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23}));
    return ::testing::AssertionSuccess();
  }
  // Our ZSINIT with its empty attention string.
  ::testing::AssertionResult AwaitZsinit() {
    auto frame = NextHeader();
    if (!frame || !frame->IsHeader(zpeer::kZsinit) || frame->kind != Frame::Kind::kBin32Header) return Fail("ZSINIT", frame);
    frame = peer_->NextFrame();
    if (!frame || frame->end != zpeer::kZcrcw || frame->data != Bytes{0} || !frame->crc_ok) return Fail("Attn", frame);
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult AwaitZfile(Bytes* zfile_info = nullptr) {
    auto frame = NextHeader();
    if (!frame || !frame->IsHeader(zpeer::kZfile)) return Fail("ZFILE", frame);
    frame = peer_->NextFrame();
    if (!frame || frame->kind != Frame::Kind::kSubPacket || !frame->crc_ok) return Fail("ZFILE information", frame);
    if (zfile_info != nullptr) *zfile_info = frame->data;
    return ::testing::AssertionSuccess();
  }
  static ::testing::AssertionResult Fail(const char* wanted, const std::optional<Frame>& got) {
    auto failure = ::testing::AssertionFailure() << "expected " << wanted << ", got ";
    if (!got) return failure << "nothing";
    return failure << (got->kind == Frame::Kind::kSubPacket ? "a sub-packet" : "header type ") << got->type;
  }

  // Takes the data until ZEOF, answering every ZCRCQ with ZACK; after_sub_packet may answer more.
  Collected CollectData(const std::function<void(const Collected&)>& after_sub_packet = {}) {
    Collected c;
    c.image.assign(block_.size(), 0);
    std::uint32_t position = 0;
    while (auto frame = peer_->NextFrame()) {
      if (frame->kind == Frame::Kind::kSubPacket) {
        c.all_crcs_good = c.all_crcs_good && frame->crc_ok;
        for (std::size_t i = 0; i < frame->data.size() && position + i < c.image.size(); ++i) {
          c.image[position + i] = frame->data[i];
        }
        position += static_cast<std::uint32_t>(frame->data.size());
        c.sizes.push_back(frame->data.size());
        c.ends.push_back(static_cast<char>(frame->end));
        if (frame->end == zpeer::kZcrcq) peer_->Send(zpeer::HexHeader(zpeer::kZack, zpeer::Position(position)));
        if (after_sub_packet) after_sub_packet(c);
      } else if (!frame->crc_ok) {
        ++c.bad_headers;
      } else if (frame->IsHeader(zpeer::kZdata)) {
        position = frame->Pos();
        c.zdata_at.push_back(position);
      } else if (frame->IsHeader(zpeer::kZeof)) {
        c.eof_at = frame->Pos();
        return c;
      } else {
        ADD_FAILURE() << "unexpected header type " << frame->type << " in the data";
      }
    }
    ADD_FAILURE() << "the data ended without ZEOF";
    return c;
  }

  // Collects the data while the receiver, after the tenth sub-packet, asks for it again from
  // position 1024 and, like any receiver that has asked again, drops the rest of the frame and
  // waits for ZDATA.
  Collected CollectAskingAgainFrom1024() {
    bool asked = false;
    return CollectData([&](const Collected& so_far) {
      if (!asked && so_far.sizes.size() == 10) {
        asked = true;
        peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(1024)));
        peer_->Resync();
      }
    });
  }

  // The end: the final ZRINIT, our ZFIN, the receiver's ZFIN and our "OO". Like any receiver, the
  // peer sends its final ZRINIT again when no ZFIN comes (our sender drops what it has received
  // right after the block's first sub-packet, which may be the whole block and its ZEOF).
  ::testing::AssertionResult CloseSession() {
    std::optional<Frame> frame;
    for (int attempt = 0; attempt < 10 && !frame; ++attempt) {
      peer_->Send(zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23}));
      frame = peer_->NextHeader(std::chrono::milliseconds(500));
    }
    if (!frame || !frame->IsHeader(zpeer::kZfin)) return Fail("ZFIN", frame);
    peer_->Send(zpeer::HexHeader(zpeer::kZfin));
    return ::testing::AssertionSuccess();
  }

  // Our writes are kept from the next StartSend on.
  void RecordWrites() { recording_ = std::make_unique<RecordingLink>(line_.DataLink()); }

  Bytes block_;
  std::filesystem::path source_;
  const SendForm* form_ = nullptr;  // dbferry's
  std::unique_ptr<RecordingLink> recording_;
};

// --- pacing on the line ---

struct PacedCase {
  const char* name;
  int system_type;
  int baud_setting;
  int speed_index;
  std::size_t block;
  std::size_t sub_packet;
  std::string ends;  // frame end of each sub-packet, in order
};

class SendPacingOnTheLine : public SendThreadTest, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(SendPacingOnTheLine, SubPacketLengthAndZcrcqSpacingFollowTheSettings) {
  const PacedCase& p = GetParam();
  platform::SetProtocolSpeedUp(8);  // the 40 ms pauses of the slower settings
  profile_.Write(settings::kSystemType, p.system_type);
  profile_.Write(settings::kBaudRate, p.baud_setting);
  g_nBaudIndex = p.speed_index;
  OpenPtyLine();
  PrepareFile(Pattern(p.block, 1), p.block);
  StartSend();
  Bytes info;
  ASSERT_TRUE(AnswerUpToZfile(&info));
  EXPECT_EQ(info, zpeer::ToBytes(std::string("site.usr") + '\0' + std::to_string(p.block) + " 0 0 0 1 " +
                                 std::to_string(p.block) + " 0" + '\0'));
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  const Collected c = CollectData();
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);

  EXPECT_EQ(c.image, block_);
  EXPECT_TRUE(c.all_crcs_good);
  EXPECT_EQ(c.bad_headers, 0);
  EXPECT_EQ(c.zdata_at, std::vector<std::uint32_t>{0});
  EXPECT_EQ(c.eof_at, p.block);
  EXPECT_EQ(c.ends, p.ends);
  for (std::size_t i = 0; i + 1 < c.sizes.size(); ++i) EXPECT_EQ(c.sizes[i], p.sub_packet) << "sub-packet " << i + 1;
  EXPECT_EQ(CountTrace("nPacketDelay = 40 msec, nCountOfSendingZCRCQ = 100"), p.system_type == 2 ? 1 : 0);
  EXPECT_EQ(controller_->Text(kControlStatus), "  End of Send ZMODEM Session...");
  EXPECT_EQ(controller_->Text(kControlProtocol), "DB Uploading through SERIAL Port");
  EXPECT_EQ(controller_->Result().bytes_transferred, static_cast<long>(p.block));
  EXPECT_EQ(peer_->DrainUntilQuiet(std::chrono::milliseconds(100)), zpeer::ToBytes("OO"));
}

std::string Ends(std::size_t count, std::size_t zcrcq_every) {
  std::string ends;
  // The first sub-packet opens the data; the count of the ZCRCQ spacing starts after it.
  for (std::size_t i = 1; i <= count; ++i) {
    if (i == count) {
      ends += 'h';
    } else {
      ends += (i > 1 && (i - 1) % zcrcq_every == 0) ? 'j' : 'i';
    }
  }
  return ends;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SendPacingOnTheLine,
    ::testing::Values(PacedCase{"S0_speed6_ZCRCQ_every_25", 0, 6, 6, 30 * 1024, 1024, Ends(30, 25)},
                      PacedCase{"S2_BaudRate6_256_bytes_ZCRCQ_every_100", 2, 6, 6, 110 * 256, 256, Ends(110, 100)},
                      PacedCase{"S0_speed3_256_bytes", 0, 6, 3, 1000, 256, "iiih"},
                      PacedCase{"block_in_one_sub_packet", 0, 6, 6, 100, 1024, "h"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- writes of the data ---

struct WritesCase {
  const char* name;
  int system_type;
  int baud_setting;
  std::size_t block;
  bool gathered;  // no pause between sub-packets: they leave a few to a write
};

class SendWritesOfTheData : public SendThreadTest, public ::testing::WithParamInterface<WritesCase> {};

// Unpaced, the data leave in writes of several sub-packets, none longer than 8 KiB (a write costs
// as much as encoding a sub-packet); paced, each sub-packet is written by itself before its pause.
// Never is a frame split between writes.
TEST_P(SendWritesOfTheData, GatherWithoutPausesAndWriteEachSubPacketBeforeAPause) {
  const WritesCase& p = GetParam();
  platform::SetProtocolSpeedUp(8);  // the 40 ms pauses
  profile_.Write(settings::kSystemType, p.system_type);
  profile_.Write(settings::kBaudRate, p.baud_setting);
  OpenPtyLine();
  PrepareFile(Pattern(p.block, 18), p.block);
  RecordWrites();
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  const Collected c = CollectData();
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(c.image, block_);

  const auto writes = recording_->Writes();
  std::set<std::size_t> data_writes;
  std::size_t sub_packets = 0;
  bool in_data = false;  // ZSINIT and ZFILE carry sub-packets of their own
  for (const PlacedFrame& placed : PlaceFrames(writes)) {
    in_data = in_data || placed.frame.IsHeader(zpeer::kZdata);
    if (!in_data || placed.frame.kind != Frame::Kind::kSubPacket) continue;
    ++sub_packets;
    EXPECT_EQ(placed.first_write, placed.last_write) << "sub-packet " << sub_packets << " split";
    EXPECT_TRUE(data_writes.insert(placed.last_write).second || p.gathered)
        << "sub-packet " << sub_packets << " shares its write";
  }
  EXPECT_EQ(sub_packets, c.sizes.size());
  if (p.gathered) {
    EXPECT_LE(data_writes.size() * 4, sub_packets) << "at least four sub-packets to a write";
    for (const std::size_t w : data_writes) EXPECT_LE(writes[w].bytes.size(), ZmodemCodec::kGatherMost);
  } else {
    EXPECT_EQ(data_writes.size(), sub_packets);
  }
}

INSTANTIATE_TEST_SUITE_P(Pacing, SendWritesOfTheData,
                         ::testing::Values(WritesCase{"S0_unpaced_1KiB", 0, 6, 64 * 1024, true},
                                           WritesCase{"S2_BaudRate0_unpaced_32_bytes", 2, 0, 16 * 1024, true},
                                           WritesCase{"S2_BaudRate6_40ms_after_256_bytes", 2, 6, 40 * 256, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A receiver that asks for the data again mid-block is answered once what was gathered has gone:
// between its ZRPOS reaching our side and the ZDATA that resends, no more than one gathered
// write and the sub-packet in hand. On a pseudo-terminal (our sender runs ahead by its buffer) and
// on a line that holds only 4 KiB of what we send (our sender waits in its writes, as on a slow
// line).
class SendGatheredZrpos : public SendThreadTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Bytes our side can read now: a pseudo-terminal hands bytes on through a kernel worker, the
  // queue line through its watch thread, so a write of the peer is not yet an arrival.
  [[nodiscard]] int WaitingOnOurSide() {
    if (GetParam()) return line_.Watch().Queue().GetCount();
    int count = 0;
    return ::ioctl(pty_->MasterFd(), FIONREAD, &count) == 0 ? count : 0;
  }
  // The peer's header has reached our side: it waits there, or our sender has read it.
  void AwaitArrival(std::size_t read_before) {
    while (recording_->BytesRead() == read_before && WaitingOnOurSide() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
};

// The longest a 1 KiB sub-packet is on the line: every byte escaped, ZDLE and frame end, CRC-32.
constexpr std::size_t kLongestSubPacket = 2 * 1024 + 2 + 2 * 4;

TEST_P(SendGatheredZrpos, IsAnsweredAfterAtMostOneGatheredWrite) {
  const bool small_line = GetParam();
  if (small_line) {
    OpenQueueLine(4096);
  } else {
    OpenPtyLine();
  }
  PrepareFile(Pattern(64 * 1024, 19), 64 * 1024);
  RecordWrites();
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  bool asked = false;
  const Collected c = CollectData([&](const Collected& so_far) {
    if (!asked && so_far.sizes.size() == 5) {
      asked = true;
      const std::size_t read_before = recording_->BytesRead();
      peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(1024)));
      AwaitArrival(read_before);
      recording_->Mark();
      peer_->Resync();
    }
  });
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(c.image, block_);
  ASSERT_EQ(c.zdata_at, (std::vector<std::uint32_t>{0, 1024}));

  const auto writes = recording_->Writes();
  std::size_t before_mark = 0;  // the bytes of the writes that began before the ZRPOS had arrived
  for (const auto& w : writes) before_mark += w.after_mark ? 0 : w.bytes.size();
  const std::optional<std::size_t> resend_at = ZdataAt(Joined(writes), 1024);
  ASSERT_TRUE(resend_at);
  EXPECT_LE(*resend_at - std::min(*resend_at, before_mark), ZmodemCodec::kGatherMost + kLongestSubPacket);
}

INSTANTIATE_TEST_SUITE_P(Lines, SendGatheredZrpos, ::testing::Bool(),
                         [](const auto& param_info) { return std::string(param_info.param ? "Holding4KiB" : "Pty"); });

// --- a receiver that sends ZRINIT twice ---

// lrzsz's rz sends ZRINIT when it starts and again for our ZRQINIT, so its second ZRINIT crosses
// our ZSINIT; it answers every ZSINIT with a ZACK and every ZFILE by starting the file over.
TEST_F(SendThreadTest, SecondZrinitStartsNoSecondHandshake) {
  OpenPtyLine();
  PrepareFile(Pattern(5000, 9), 5000);
  StartSend();
  ASSERT_TRUE(AnswerZrqinit());
  int zsinits = 0;
  int zfiles = 0;
  std::optional<Frame> frame;
  while (zfiles == 0 && (frame = NextHeader())) {
    if (frame->IsHeader(zpeer::kZsinit)) {
      if (++zsinits == 1) {
        peer_->Send(zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the ZRINIT is taken first
      }
      peer_->Send(zpeer::HexHeader(zpeer::kZack, zpeer::Position(1)));
    } else if (frame->IsHeader(zpeer::kZfile)) {
      ++zfiles;
      peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
    } else {
      ADD_FAILURE() << "unexpected header type " << frame->type << " in the handshake";
    }
  }
  const Collected c = CollectData();
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(zsinits, 1);
  EXPECT_EQ(c.zdata_at, std::vector<std::uint32_t>{0}) << "the data starts once";
  EXPECT_EQ(c.image, block_);
  EXPECT_EQ(CountTrace("  Send ZFILE..."), 1);
  EXPECT_EQ(CountTrace("  Sending ZSINIT..."), 1);
  EXPECT_FALSE(Traced("  Retry at = 0..."));
  EXPECT_EQ(controller_->Result().total_retries, 0);
}

// A receiver that never gets our ZSINIT keeps sending ZRINIT: the second one since our ZSINIT
// brings the ZSINIT again.
TEST_F(SendThreadTest, ZrinitThatKeepsComingBringsZsinitAgain) {
  OpenPtyLine();
  PrepareFile(Pattern(500, 10), 500);
  StartSend();
  ASSERT_TRUE(AnswerZrqinit());
  ASSERT_TRUE(AwaitZsinit());
  peer_->Send(zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23}));
  // Only the XON behind the ZSINIT's sub-packet may still come: no frame.
  EXPECT_TRUE(zpeer::ParseAll(peer_->DrainUntilQuiet(std::chrono::milliseconds(300))).empty())
      << "the first repeat is passed over";
  peer_->Send(zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23}));
  ASSERT_TRUE(AwaitZsinit());
  peer_->Send(zpeer::HexHeader(zpeer::kZack, zpeer::Position(1)));
  ASSERT_TRUE(AwaitZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  const Collected c = CollectData();
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(c.image, block_);
  EXPECT_EQ(CountTrace("  Sending ZSINIT..."), 2) << "after ZRINIT, and once more";
  EXPECT_EQ(controller_->Result().total_retries, 1);
}

// --- positions outside the block ---

TEST_F(SendThreadTest, ZrposBeyondTheBlockIsNotUsed) {
  OpenPtyLine();
  PrepareFile(Pattern(3000, 2), 3000);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  // Answering ZFILE with a place past the block is a wrong header: ZFILE comes again.
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(3001)));
  ASSERT_TRUE(AwaitZfile());
  EXPECT_TRUE(Traced("  Bad ZRPOS -- Frame Type 9 : b9 0b 00 00..."));
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  const Collected c = CollectData();
  EXPECT_EQ(c.image, block_);
  EXPECT_EQ(c.eof_at, 3000u);
  // After ZEOF, a place past the block rewinds nothing: the final ZRINIT is answered with ZFIN.
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0x00100000)));
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_FALSE(Traced("  Rewind data packet..."));
}

TEST_F(SendThreadTest, ZrposInsideTheBlockAfterZeofRewinds) {
  OpenPtyLine();
  PrepareFile(Pattern(2500, 3), 2500);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  const Collected first = CollectData();
  EXPECT_EQ(first.eof_at, 2500u);
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(2048)));
  const Collected again = CollectData();
  EXPECT_EQ(again.zdata_at, std::vector<std::uint32_t>{2048});
  EXPECT_EQ(again.sizes, std::vector<std::size_t>{452});
  EXPECT_EQ(again.eof_at, 2500u);
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_TRUE(Traced("  Rewind data packet..."));
}

// --- the receive queue ---

TEST_F(SendThreadTest, ZrposBetweenSubPacketsIsSeenWhileTheQueueCarriesTheInput) {
  platform::SetProtocolSpeedUp(4);
  profile_.Write(settings::kSystemType, 2);  // 40 ms after each 256-byte sub-packet
  profile_.Write(settings::kBaudRate, 6);
  OpenQueueLine(64 * 1024);
  PrepareFile(Pattern(80 * 256, 4), 80 * 256);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  const Collected c = CollectAskingAgainFrom1024();
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);

  EXPECT_EQ(c.zdata_at, (std::vector<std::uint32_t>{0, 1024}));
  EXPECT_EQ(c.image, block_);
  EXPECT_EQ(c.eof_at, 80u * 256);
  EXPECT_TRUE(Traced("  Retry at = 1024..."));
  EXPECT_EQ(controller_->Result().total_retries, 1);
}

TEST_F(SendThreadTest, AStrayXonBetweenSubPacketsHoldsNothingBack) {
  // Real protocol time: a header wait started by a lone XON (which rz sends after its ZRPOS)
  // would hold the data back for 3.5 s with the line idle.
  profile_.Write(settings::kSystemType, 2);  // 40 ms after each 256-byte sub-packet
  profile_.Write(settings::kBaudRate, 6);
  OpenPtyLine();
  PrepareFile(Pattern(20 * 256, 5), 20 * 256);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  const auto start = std::chrono::steady_clock::now();
  bool sent = false;
  const Collected c = CollectData([&](const Collected& so_far) {
    if (!sent && so_far.sizes.size() == 3) {
      sent = true;
      peer_->Send(Bytes{0x11});
    }
  });
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);

  EXPECT_EQ(c.image, block_);
  EXPECT_FALSE(Traced("  Bad ZRPOS : Got Frame #-1..."));
  if (testing_support::kTimingIsFaithful) {
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "20 sub-packets with 40 ms after each";
  }
}

// --- failures ---

TEST_F(SendThreadTest, FileThatCannotBeOpenedFailsAfterTheStartingPacingIsTraced) {
  profile_.Write(settings::kSystemType, 2);
  profile_.Write(settings::kBaudRate, 6);
  OpenPtyLine();
  block_ = Bytes(100);
  source_ = dir_ / "missing.usr";
  StartSend();
  EXPECT_EQ(Finish(), kTransferSendFailed);
  EXPECT_TRUE(Traced("  Cannot open the file to send..."));
  EXPECT_EQ(CountTrace("nPacketDelay = 40 msec, nCountOfSendingZCRCQ = 100"), 1);
  EXPECT_TRUE(peer_->DrainUntilQuiet(std::chrono::milliseconds(100)).empty());
}

TEST_F(SendThreadTest, FileShorterThanTheBlockFailsTheSend) {
  OpenPtyLine();
  PrepareFile(Pattern(4096, 5), 2000);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  EXPECT_EQ(Finish(), kTransferSendFailed);
  EXPECT_TRUE(Traced("  Cannot read the file to send..."));
  EXPECT_FALSE(Traced("  Send ZEOF...")) << "the block is not ended early";
  const Bytes rest = peer_->DrainUntilQuiet(std::chrono::milliseconds(200));
  ASSERT_GE(rest.size(), 20u);
  EXPECT_EQ(Bytes(rest.end() - 20, rest.end()), Bytes(20, zpeer::kCan)) << "the sender's cancel sequence";
}

TEST_F(SendThreadTest, LineThatStopsTakingTheDataFailsTheSend) {
  OpenQueueLine(4096);
  PrepareFile(Pattern(64 * 1024, 6), 64 * 1024);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  // The receiver reads nothing more: the line fills up and a write of the data fails.
  EXPECT_EQ(Finish(), kTransferSendFailed);
  EXPECT_TRUE(Traced("  The link does not take the data..."));
}

TEST_F(SendThreadTest, SilentReceiverEndsPhaseAAfterElevenTimeouts) {
  platform::SetProtocolSpeedUp(100);
  OpenPtyLine();
  PrepareFile(Pattern(1000, 7), 1000);
  StartSend();
  EXPECT_EQ(Finish(), kTransferGaveUp);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(CountTrace("  ZRINIT Timeout[" + std::to_string(i) + "]:"), 1) << i;
  EXPECT_EQ(CountTrace("  Resending ZRQINIT..."), 10);
  Bytes trailing;
  const auto frames = zpeer::ParseAll(peer_->DrainUntilQuiet(std::chrono::milliseconds(100)), &trailing);
  ASSERT_EQ(frames.size(), 11u);
  for (const Frame& frame : frames) {
    EXPECT_TRUE(frame.IsHeader(zpeer::kZrqinit));
    EXPECT_EQ(Bytes(frame.skipped.end() - 3, frame.skipped.end()), zpeer::ToBytes("rz\r"));
  }
  EXPECT_EQ(controller_->Result().total_retries, 11);
}

// --- a line cut at every phase ---

enum class SendPhase { kZrinit, kZack, kZrpos, kData, kZcrcqWait, kFinalZrinit };

struct SendCutCase {
  const char* name;
  SendPhase phase;
  LineCut cut;
  int result;
};

class SendLineCut : public SendThreadTest, public ::testing::WithParamInterface<SendCutCase> {
 protected:
  // Plays the receiver up to the phase: then our sender waits there (or, in the data, sends).
  void ReachPhase(SendPhase phase) {
    if (phase == SendPhase::kZrinit) {
      const auto frame = NextHeader();
      ASSERT_TRUE(frame && frame->IsHeader(zpeer::kZrqinit));
      return;
    }
    if (phase == SendPhase::kZack) {
      ASSERT_TRUE(AnswerZrqinit());
      ASSERT_TRUE(AwaitZsinit());
      return;
    }
    ASSERT_TRUE(AnswerUpToZfile());
    if (phase == SendPhase::kZrpos) return;
    peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
    if (phase == SendPhase::kFinalZrinit) {
      ASSERT_TRUE(CollectData().eof_at);
      return;
    }
    int sub_packets = 0;
    while (auto frame = peer_->NextFrame()) {
      if (frame->kind != Frame::Kind::kSubPacket) continue;
      ++sub_packets;
      if (phase == SendPhase::kData ? sub_packets == 5 : frame->end == zpeer::kZcrcq) return;
    }
    FAIL() << "the data ended before the cut";
  }
};

// Silence ends each wait within its retries (the handshake's ZRINIT wait "gave up", every later
// one as a failed send); a hang-up ends the transfer at once as a lost link.
TEST_P(SendLineCut, EndsAsAFailureWithinThePhasesRetries) {
  const SendCutCase& p = GetParam();
  platform::SetProtocolSpeedUp(kBeforeCutSpeedUp);
  OpenPtyLine();
  PrepareFile(Pattern(40 * 1024, 11), 40 * 1024);  // 1024-byte sub-packets, ZCRCQ every 25th
  StartSend();
  ReachPhase(p.phase);
  // Ten or eleven retries: the ZCRCQ wait ends at its eleventh time-out before counting it.
  CutAndExpectEnd(p.cut, {.result = p.result, .hang_up_retries = 0, .silence_fewest = 10, .silence_most = 11});
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SendLineCut,
    ::testing::Values(
        SendCutCase{"ZrinitWait_silence", SendPhase::kZrinit, LineCut::kSilence, kTransferGaveUp},
        SendCutCase{"ZrinitWait_hangup", SendPhase::kZrinit, LineCut::kHangUp, kTransferLinkLost},
        SendCutCase{"ZackWait_silence", SendPhase::kZack, LineCut::kSilence, kTransferSendFailed},
        SendCutCase{"ZackWait_hangup", SendPhase::kZack, LineCut::kHangUp, kTransferLinkLost},
        SendCutCase{"ZrposWait_silence", SendPhase::kZrpos, LineCut::kSilence, kTransferSendFailed},
        SendCutCase{"ZrposWait_hangup", SendPhase::kZrpos, LineCut::kHangUp, kTransferLinkLost},
        SendCutCase{"Data_silence", SendPhase::kData, LineCut::kSilence, kTransferSendFailed},
        SendCutCase{"Data_hangup", SendPhase::kData, LineCut::kHangUp, kTransferLinkLost},
        SendCutCase{"ZcrcqWait_silence", SendPhase::kZcrcqWait, LineCut::kSilence, kTransferSendFailed},
        SendCutCase{"ZcrcqWait_hangup", SendPhase::kZcrcqWait, LineCut::kHangUp, kTransferLinkLost},
        SendCutCase{"FinalZrinitWait_silence", SendPhase::kFinalZrinit, LineCut::kSilence,
                    kTransferSendFailed},
        SendCutCase{"FinalZrinitWait_hangup", SendPhase::kFinalZrinit, LineCut::kHangUp,
                    kTransferLinkLost}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SendThreadTest, ZabortDuringTheStartEndsTheSend) {
  OpenPtyLine();
  PrepareFile(Pattern(1000, 8), 1000);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZabort));
  EXPECT_EQ(Finish(), kTransferSendFailed);
  EXPECT_EQ(CountTrace("  Send ZCAN..."), 2);
}

// --- swlift's form: a whole software image, its own lines, -4 for every failure ---

class SwliftSendTest : public SendThreadTest {
 protected:
  void SetUp() override {
    SendThreadTest::SetUp();
    form_ = &kSwliftSendForm;
  }
  // The image is the whole file; the request's block (offset and size) plays no part.
  void PrepareImage(std::size_t size, unsigned salt) {
    source_ = dir_ / "rcu.bin";
    image_ = Pattern(size, salt);
    WriteFile(source_, image_);
    block_ = Bytes(100);
  }
  // Counts the trace lines that begin with the text.
  [[nodiscard]] long CountTraceStarting(std::string_view text) const {
    const auto lines = TraceLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(text); });
  }

  platform::ScopedProgramVariant program_{platform::kSwliftVariant};
  Bytes image_;
};

TEST_F(SwliftSendTest, SendsTheWholeImageWithItsOwnTextsAndPacing) {
  OpenPtyLine();
  PrepareImage(30 * 1024 + 300, 12);
  StartSend();
  Bytes info;
  ASSERT_TRUE(AnswerUpToZfile(&info));
  const std::string size = std::to_string(image_.size());
  EXPECT_EQ(info, zpeer::ToBytes(std::string("rcu.bin") + '\0' + size + " 0 0 0 1 " + size + " 0" + '\0'));
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  block_ = image_;  // what the receiver collects
  const Collected c = CollectData();
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);

  EXPECT_EQ(c.image, image_);
  EXPECT_EQ(c.eof_at, image_.size());
  // The ZEL-300 over serial: 1 KiB sub-packets, the 25th asks for an answer.
  EXPECT_EQ(c.ends, Ends(31, 25));
  const auto lines = TraceLines();
  const auto start = std::find(lines.begin(), lines.end(), "START OF ZMODEM SENDING");
  EXPECT_LT(start, std::find(lines.begin(), lines.end(), "  Initialize ZMODEM transmission...")) << "before the rest";
  EXPECT_EQ(CountTrace("START OF ZMODEM SENDING"), 1);
  EXPECT_EQ(CountTrace("SendDataSubPacket(1st packet) is called."), 1);
  EXPECT_EQ(CountTraceStarting(" (CRCQ) ZACK Received - Time : "), 1);
  EXPECT_FALSE(Traced(" ZACK Received :"));
  EXPECT_EQ(controller_->Text(kControlProtocol), "Sending through SERIAL Port");
  EXPECT_EQ(controller_->Result().bytes_transferred, static_cast<long>(image_.size()));
}

TEST_F(SwliftSendTest, ZrposBetweenSubPacketsIsNamedAsFoundByTheCheckOfReceivedInput) {
  platform::SetProtocolSpeedUp(4);
  profile_.Write(settings::kSystemType, 3);  // the ZEL-20: 40 ms after each 256-byte sub-packet
  profile_.Write(settings::kBaudRate, 5);
  OpenQueueLine(64 * 1024);
  PrepareImage(80 * 256, 13);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  block_ = image_;
  const Collected c = CollectAskingAgainFrom1024();
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);

  EXPECT_EQ(c.zdata_at, (std::vector<std::uint32_t>{0, 1024}));
  EXPECT_EQ(c.image, image_);
  EXPECT_TRUE(Traced("  (Check RX) Retry at = 1024..."));
  EXPECT_FALSE(Traced("  Retry at = 1024..."));
  EXPECT_EQ(CountTrace("nPacketDelay = 40 msec, nCountOfSendingZCRCQ = 100"), 1) << "the start, then no adaptation";
}

enum class SwliftAbortAt { kZrinitWait, kZrposWait, kZcrcqWait };

class SwliftZabort : public SwliftSendTest, public ::testing::WithParamInterface<SwliftAbortAt> {};

TEST_P(SwliftZabort, EndsTheSendWithMinusFour) {
  OpenPtyLine();
  PrepareImage(40 * 1024, 14);
  StartSend();
  const SwliftAbortAt at = GetParam();
  if (at == SwliftAbortAt::kZrinitWait) {
    const auto frame = NextHeader();
    ASSERT_TRUE(frame && frame->IsHeader(zpeer::kZrqinit));
  } else {
    ASSERT_TRUE(AnswerUpToZfile());
  }
  if (at == SwliftAbortAt::kZcrcqWait) {
    peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
    while (auto frame = peer_->NextFrame()) {
      if (frame->kind == Frame::Kind::kSubPacket && frame->end == zpeer::kZcrcq) break;
    }
  }
  peer_->Send(zpeer::HexHeader(zpeer::kZabort));
  EXPECT_EQ(Finish(), kTransferGaveUp);
  EXPECT_EQ(Traced("  (CRCQ) ZABORT received..."), at == SwliftAbortAt::kZcrcqWait);
}

INSTANTIATE_TEST_SUITE_P(Phases, SwliftZabort,
                         ::testing::Values(SwliftAbortAt::kZrinitWait, SwliftAbortAt::kZrposWait,
                                           SwliftAbortAt::kZcrcqWait),
                         [](const auto& param_info) {
                           switch (param_info.param) {
                             case SwliftAbortAt::kZrinitWait: return std::string("ZrinitWait");
                             case SwliftAbortAt::kZrposWait: return std::string("ZrposWait");
                             case SwliftAbortAt::kZcrcqWait: return std::string("ZcrcqWait");
                           }
                           return std::string();
                         });

TEST_F(SwliftSendTest, ElevenWrongHeadersAfterZsinitEndWithMinusFourAndTheBufferClearedBeforeEachZsinit) {
  OpenPtyLine();
  PrepareImage(1000, 15);
  StartSend();
  ASSERT_TRUE(AnswerZrqinit());
  ASSERT_TRUE(AwaitZsinit());
  for (int wrong = 1; wrong <= 11; ++wrong) {
    peer_->Send(zpeer::HexHeader(zpeer::kZnak));
    if (wrong <= 10) {
      ASSERT_TRUE(AwaitZsinit()) << "after wrong header " << wrong;
    }
  }
  EXPECT_EQ(Finish(), kTransferGaveUp);
  EXPECT_EQ(CountTrace("  Bad ZACK -- Frame Type 6 : 00 00 00 00..."), 11);
  EXPECT_EQ(CountTrace("TxBuffer is cleared."), 10);
  EXPECT_EQ(CountTrace("  Sending ZSINIT..."), 11);
}

TEST_F(SwliftSendTest, ATimeoutAfterZsinitIsShownAsAWrongHeader) {
  platform::SetProtocolSpeedUp(20);
  OpenPtyLine();
  PrepareImage(1000, 16);
  StartSend();
  ASSERT_TRUE(AnswerZrqinit());
  ASSERT_TRUE(AwaitZsinit());
  ASSERT_TRUE(AwaitZsinit()) << "ZSINIT again after the time-out";
  (void)controller_->Cancel();
  (void)Finish();
  EXPECT_GE(CountTraceStarting("  Bad ZACK -- Frame Type -1 : "), 1);
  EXPECT_GE(CountTrace("TxBuffer is cleared."), 1);
}

// The longest read wait, in 5 ms polls: a receiver that stalls 150 ms before its ZRPOS raises it
// to at least 20 polls (100 ms, leaving room for a late wake-up) and never past the poll limit.
TEST_F(SwliftSendTest, WaitCountLineReportsTheLongestReadWait) {
  OpenPtyLine();
  PrepareImage(3001, 18);
  g_nReadlineWaitCount = 0;
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  block_ = image_;
  ASSERT_TRUE(CollectData().eof_at);
  ASSERT_TRUE(CloseSession());
  EXPECT_EQ(Finish(), kTransferOk);

  const auto lines = TraceLines();
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& t) { return t.starts_with("WaitCount in readline() is "); });
  ASSERT_NE(line, lines.end());
  int count = -1;
  ASSERT_EQ(std::sscanf(line->c_str(), "WaitCount in readline() is %d", &count), 1);
  EXPECT_GE(count, 20);
  EXPECT_LE(count, line_.DataLink().ReadPolls() - 1);
  EXPECT_EQ(count, g_nReadlineWaitCount.load());
}

// dbferry's send thread writes no such line.
TEST_F(SendThreadTest, DbferryWritesNoWaitCountLine) {
  OpenPtyLine();
  PrepareFile(Pattern(1000, 8), 1000);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZabort));
  (void)Finish();
  const auto lines = TraceLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& t) { return t.starts_with("WaitCount"); }), 0);
}

TEST_F(SwliftSendTest, AHangUpWhileWaitingForTheFinalZrinitIsWaitedOutNotTested) {
  platform::SetProtocolSpeedUp(kBeforeCutSpeedUp);
  OpenPtyLine();
  PrepareImage(3 * 1024, 17);
  StartSend();
  ASSERT_TRUE(AnswerUpToZfile());
  peer_->Send(zpeer::HexHeader(zpeer::kZrpos, zpeer::Position(0)));
  block_ = image_;
  ASSERT_TRUE(CollectData().eof_at);
  platform::SetProtocolSpeedUp(40);
  CutLine(LineCut::kHangUp);
  ASSERT_TRUE(WaitEndAfterCut(std::chrono::seconds(20))) << "the wait is bounded all the same";
  EXPECT_EQ(controller_->Result().result_code, kTransferGaveUp);
  EXPECT_FALSE(Traced("  Disconnected"));
}

}  // namespace send_thread_test
