// Our receiver (a database download) against a scripted sender on a pseudo-terminal: the data goes
// into the session's file at the block's place, only a whole block counts as received, a sender
// that asks for the wrong place is set right, and the retry limits hold.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "engine/zmodem/zmodem_transfer.h"
#include "fake_zmodem_link.h"
#include "no_file_writes.h"
#include "zmodem_line_fixture.h"

namespace receive_thread_test {

using zpeer::Bytes;
using zpeer::Concat;

constexpr std::uint64_t kOffset = 176;
constexpr std::size_t kTrailer = 300;

// The sub-packet with one data bit changed, in a byte that is neither an escape nor escaped.
Bytes BrokenSubPacket(const Bytes& data, std::uint8_t frame_end) {
  Bytes broken = zpeer::SubPacket32(data, frame_end);
  std::size_t at = 100;
  while ((broken[at] & 0x60) == 0 || broken[at - 1] == zpeer::kZdle) ++at;
  broken[at] ^= 0x01;
  return broken;
}

Bytes Part(const Bytes& block, std::size_t from, std::size_t to) {
  return Bytes(block.begin() + static_cast<long>(from), block.begin() + static_cast<long>(to));
}

class ReceiveThreadTest : public ZmodemLineTest {
 protected:
  void SetUp() override {
    ZmodemLineTest::SetUp();
    OpenPtyLine();
  }

  // The database file: its header, room for the block, the next block's bytes.
  void PrepareFile(std::size_t block_size) {
    block_size_ = block_size;
    target_ = dir_ / "site.usr";
    WriteFile(target_, Bytes(kOffset + block_size + kTrailer, 0xAA));
  }
  void StartReceive() {
    controller_ = std::make_unique<FileTransferController>(
        Request(TransferDirection::kReceive, target_, kOffset, static_cast<std::uint32_t>(block_size_)));
    controller_->Start();
  }
  int Finish() {
    EXPECT_TRUE(controller_->WaitFinished(std::chrono::minutes(2)));
    return controller_->Result().result_code;
  }
  // The block's bytes in the file, and whether the bytes around the block are untouched.
  Bytes BlockInFile() const {
    const Bytes file = ReadFile(target_);
    return Bytes(file.begin() + kOffset, file.begin() + static_cast<long>(kOffset + block_size_));
  }
  bool SurroundingUntouched() const {
    const Bytes file = ReadFile(target_);
    if (file.size() != kOffset + block_size_ + kTrailer) return false;
    return std::all_of(file.begin(), file.begin() + kOffset, [](std::uint8_t b) { return b == 0xAA; }) &&
           std::all_of(file.begin() + static_cast<long>(kOffset + block_size_), file.end(),
                       [](std::uint8_t b) { return b == 0xAA; });
  }

  // The next header from our receiver, expected to be of the type (and at the position).
  ::testing::AssertionResult Expect(int type, std::optional<std::uint32_t> position = std::nullopt) {
    const auto frame = peer_->NextHeader();
    if (!frame) return ::testing::AssertionFailure() << "no header, expected type " << type;
    if (!frame->IsHeader(type) || !frame->crc_ok) {
      return ::testing::AssertionFailure() << "header type " << frame->type << ", expected " << type;
    }
    if (frame->kind != zpeer::Frame::Kind::kHexHeader) return ::testing::AssertionFailure() << "not a hex header";
    if (position && frame->Pos() != *position) {
      return ::testing::AssertionFailure() << "position " << frame->Pos() << ", expected " << *position;
    }
    return ::testing::AssertionSuccess();
  }

  // The sender's start up to our ZRPOS for the file's beginning, as lrzsz sends it.
  void OpenSession(const std::string& info = std::string("block.bin") + '\0' + "2000 17 100644 0 1 2000" + '\0') {
    peer_->Send(Concat({zpeer::ToBytes("rz\r"), zpeer::HexHeader(zpeer::kZrqinit)}));
    ASSERT_TRUE(Expect(zpeer::kZrinit));
    peer_->Send(Concat({zpeer::Bin32Header(zpeer::kZsinit), zpeer::SubPacket32(Bytes{0}, zpeer::kZcrcw)}));
    ASSERT_TRUE(Expect(zpeer::kZack, 0));
    peer_->Send(Concat({zpeer::Bin32Header(zpeer::kZfile), zpeer::SubPacket32(zpeer::ToBytes(info), zpeer::kZcrcw)}));
    ASSERT_TRUE(Expect(zpeer::kZrpos, 0));
  }
  void SendData(std::uint32_t position, const Bytes& data, std::uint8_t frame_end) {
    peer_->Send(Concat({zpeer::Bin32Header(zpeer::kZdata, zpeer::Position(position)), zpeer::SubPacket32(data, frame_end)}));
  }
  void SendEof(std::uint32_t position) { peer_->Send(zpeer::Bin32Header(zpeer::kZeof, zpeer::Position(position))); }
  // when_ended: what the test looks at once the final ZRINIT has come.
  void CloseSession(const std::function<void()>& when_ended = [] {}) {
    ASSERT_TRUE(Expect(zpeer::kZrinit)) << "the final ZRINIT";
    when_ended();
    peer_->Send(zpeer::HexHeader(zpeer::kZfin));
    ASSERT_TRUE(Expect(zpeer::kZfin));
    peer_->Send(zpeer::ToBytes("OO"));
  }

  // The block's first count bytes, as they are in the file now.
  Bytes BlockStartInFile(std::size_t count) const {
    const Bytes block = BlockInFile();
    return Bytes(block.begin(), block.begin() + static_cast<long>(count));
  }

  std::filesystem::path target_;
  std::size_t block_size_ = 0;
};

TEST_F(ReceiveThreadTest, WholeBlockInSubPacketsIsWrittenAtItsPlace) {
  PrepareFile(3000);
  const Bytes block = Pattern(3000, 5);
  StartReceive();
  // Another name and size than the session's: the data still goes into the session's file.
  OpenSession(std::string("other.bin") + '\0' + "99999 17 100644" + '\0');
  SendData(0, Bytes(block.begin(), block.begin() + 1024), zpeer::kZcrcg);
  peer_->Send(zpeer::SubPacket32(Bytes(block.begin() + 1024, block.begin() + 2048), zpeer::kZcrcq));
  ASSERT_TRUE(Expect(zpeer::kZack, 2048)) << "ZCRCQ is answered with the received count";
  peer_->Send(zpeer::SubPacket32(Bytes(block.begin() + 2048, block.end()), zpeer::kZcrce));
  SendEof(3000);
  CloseSession();

  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(BlockInFile(), block);
  EXPECT_TRUE(SurroundingUntouched());
  const TransferResult result = controller_->Result();
  EXPECT_EQ(result.bytes_transferred, 3000);
  EXPECT_EQ(result.received_file_name, target_.string());
  EXPECT_EQ(controller_->Text(kControlFileName), target_.string());
  EXPECT_EQ(controller_->Text(kControlFileSize), "3000 bytes");
  EXPECT_EQ(controller_->Text(kControlProtocol), "DB downloading through SERIAL Port");
  EXPECT_EQ(controller_->Text(kControlStatus), "  End of Receive ZMODEM Session...");
  EXPECT_EQ(controller_->ProgressPercent(), 100);
  // The file takes the time announced in ZFILE (octal 17) plus 28800 seconds.
  struct stat info {};
  ASSERT_EQ(::stat(target_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 15 + 28800);
}

TEST_F(ReceiveThreadTest, ShortBlockEndedByZeofIsNotAReceivedBlock) {
  PrepareFile(3000);
  const Bytes part = Pattern(1000, 9);
  StartReceive();
  OpenSession();
  SendData(0, part, zpeer::kZcrce);
  SendEof(1000);
  CloseSession();  // the closing handshake still runs

  EXPECT_EQ(Finish(), kTransferReceiveFailed);
  EXPECT_TRUE(Traced("  Received ZEOF with (1000)"));
  EXPECT_TRUE(Traced("  Bad filesize..."));
  EXPECT_TRUE(Traced("  Received ZFIN..."));
  const Bytes in_file = BlockInFile();
  EXPECT_EQ(Bytes(in_file.begin(), in_file.begin() + 1000), part);
  EXPECT_TRUE(std::all_of(in_file.begin() + 1000, in_file.end(), [](std::uint8_t b) { return b == 0xAA; }));
}

class ReceiveAfterFrameEnd : public ReceiveThreadTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(ReceiveAfterFrameEnd, ZeofBeyondWhatArrivedIsAnsweredWithZrposAtTheReceivedCount) {
  const std::uint8_t frame_end = GetParam();
  PrepareFile(2000);
  const Bytes block = Pattern(2000, 3);
  StartReceive();
  OpenSession();
  SendData(0, Bytes(block.begin(), block.begin() + 1000), frame_end);
  if (frame_end == zpeer::kZcrcw) {
    ASSERT_TRUE(Expect(zpeer::kZack, 1000));
  }
  SendEof(2000);
  ASSERT_TRUE(Expect(zpeer::kZrpos, 1000));
  // After the frame's last sub-packet a new frame of data is taken.
  SendData(1000, Bytes(block.begin() + 1000, block.end()), zpeer::kZcrce);
  SendEof(2000);
  CloseSession();

  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(BlockInFile(), block);
  EXPECT_TRUE(SurroundingUntouched());
  EXPECT_TRUE(Traced("  Received ZEOF with (2000)"));
  EXPECT_FALSE(Traced("  Bad filesize..."));
}

INSTANTIATE_TEST_SUITE_P(Ends, ReceiveAfterFrameEnd, ::testing::Values(zpeer::kZcrce, zpeer::kZcrcw),
                         [](const auto& param_info) { return param_info.param == zpeer::kZcrce ? "ZCRCE" : "ZCRCW"; });

// After a frame's last sub-packet a line's noise can swallow our ZACK (the sender waits for it) or
// the sender's next header (we wait for it): a wait that brings nothing, or a header that does not
// read, asks the sender again to go on from the received count, and the block arrives whole.
struct LostAfterFrameEndCase {
  const char* name;
  bool garbled;  // the next header arrives with a bad CRC; else nothing arrives
};

class ReceiveAfterALostHeader : public ReceiveThreadTest, public ::testing::WithParamInterface<LostAfterFrameEndCase> {};

TEST_P(ReceiveAfterALostHeader, AsksAgainFromTheReceivedCount) {
  PrepareFile(2000);
  const Bytes block = Pattern(2000, 11);
  StartReceive();
  OpenSession();
  SendData(0, Part(block, 0, 1000), zpeer::kZcrcw);
  ASSERT_TRUE(Expect(zpeer::kZack, 1000));
  if (GetParam().garbled) {
    Bytes header = zpeer::Bin32Header(zpeer::kZdata, zpeer::Position(1000));
    header[3] ^= 0x01;  // the type byte: the CRC no longer holds
    peer_->Send(header);
  }
  ASSERT_TRUE(Expect(zpeer::kZrpos, 1000)) << "the sender is asked to go on";
  SendData(1000, Part(block, 1000, 2000), zpeer::kZcrce);
  SendEof(2000);
  CloseSession();

  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(BlockInFile(), block);
}

INSTANTIATE_TEST_SUITE_P(Losses, ReceiveAfterALostHeader,
                         ::testing::Values(LostAfterFrameEndCase{"Silence", false}, LostAfterFrameEndCase{"BadCrc", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ReceiveThreadTest, ZdataAtAnotherPlaceIsAnsweredWithZrposAtTheReceivedCount) {
  PrepareFile(2000);
  const Bytes block = Pattern(2000, 4);
  StartReceive();
  OpenSession();
  SendData(1000, Bytes(block.begin() + 1000, block.end()), zpeer::kZcrce);
  ASSERT_TRUE(Expect(zpeer::kZrpos, 0));
  SendData(0, Bytes(block.begin(), block.begin() + 1024), zpeer::kZcrcg);
  peer_->Send(zpeer::SubPacket32(Bytes(block.begin() + 1024, block.end()), zpeer::kZcrce));
  SendEof(2000);
  CloseSession();

  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(BlockInFile(), block);
  EXPECT_TRUE(Traced("  Received Header of ZDATA : e8 03 00 00"));
}

TEST_F(ReceiveThreadTest, DataBeyondTheBlockIsRefusedAndAskedForAgain) {
  PrepareFile(500);
  const Bytes block = Pattern(500, 6);
  StartReceive();
  OpenSession();
  SendData(0, Pattern(1024, 6), zpeer::kZcrce);
  ASSERT_TRUE(Expect(zpeer::kZrpos, 0));
  SendData(0, block, zpeer::kZcrce);
  SendEof(500);
  CloseSession();

  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(BlockInFile(), block);
  EXPECT_TRUE(SurroundingUntouched()) << "nothing is written past the block";
  EXPECT_TRUE(Traced("  Unknown Error of Sub Packet(nZcrc = 66)...0"));
}

TEST_F(ReceiveThreadTest, BadCrcInTheDataIsAskedForAgainFromTheGoodBytes) {
  PrepareFile(2048);
  const Bytes block = Pattern(2048, 8);
  StartReceive();
  OpenSession();
  const Bytes broken = BrokenSubPacket(Bytes(block.begin() + 1024, block.end()), zpeer::kZcrce);
  peer_->Send(Concat({zpeer::Bin32Header(zpeer::kZdata, zpeer::Position(0)),
                      zpeer::SubPacket32(Bytes(block.begin(), block.begin() + 1024), zpeer::kZcrcg), broken}));
  ASSERT_TRUE(Expect(zpeer::kZrpos, 1024));
  SendData(1024, Bytes(block.begin() + 1024, block.end()), zpeer::kZcrce);
  SendEof(2048);
  CloseSession();

  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_EQ(BlockInFile(), block);
  EXPECT_TRUE(Traced("  Bad CRC of Data Sub Packet...1024"));
}

// The file is written in large pieces, but every answer that tells the sender its data is kept
// (ZACK, ZRPOS, the final ZRINIT) comes only once that data is in the file.
TEST_F(ReceiveThreadTest, EveryAnswerThatPromisesDataFindsItInTheFile) {
  PrepareFile(8192);
  const Bytes block = Pattern(8192, 13);
  auto part = [&block](std::size_t from, std::size_t to) { return Part(block, from, to); };
  StartReceive();
  OpenSession();
  SendData(0, part(0, 1024), zpeer::kZcrcg);
  peer_->Send(zpeer::SubPacket32(part(1024, 2048), zpeer::kZcrcg));
  peer_->Send(zpeer::SubPacket32(part(2048, 3072), zpeer::kZcrcq));
  ASSERT_TRUE(Expect(zpeer::kZack, 3072));
  EXPECT_EQ(BlockStartInFile(3072), part(0, 3072)) << "at the ZACK for ZCRCQ";
  peer_->Send(Concat({zpeer::SubPacket32(part(3072, 4096), zpeer::kZcrcg), BrokenSubPacket(part(4096, 5120), zpeer::kZcrcg)}));
  ASSERT_TRUE(Expect(zpeer::kZrpos, 4096));
  EXPECT_EQ(BlockStartInFile(4096), part(0, 4096)) << "at the ZRPOS after a bad sub-packet";
  SendData(4096, part(4096, 5120), zpeer::kZcrcg);
  peer_->Send(zpeer::SubPacket32(part(5120, 6144), zpeer::kZcrcw));
  ASSERT_TRUE(Expect(zpeer::kZack, 6144));
  EXPECT_EQ(BlockStartInFile(6144), part(0, 6144)) << "at the ZACK for ZCRCW";
  SendData(6144, part(6144, 7168), zpeer::kZcrcg);
  peer_->Send(zpeer::SubPacket32(part(7168, 8192), zpeer::kZcrce));
  SendEof(8192);
  CloseSession([&] { EXPECT_EQ(BlockInFile(), block) << "at the final ZRINIT"; });
  EXPECT_EQ(Finish(), kTransferOk);
  EXPECT_TRUE(SurroundingUntouched());
}

// A disk that fills up after the first sub-packet: the write that must come before an answer
// fails, and the transfer ends as a failed write, with ZABORT instead of the answer.
struct FullDiskCase {
  const char* name;
  std::function<Bytes(const Bytes& block)> after_first;  // what the sender sends once the disk is full
};

class ReceiveOntoAFullDisk : public ReceiveThreadTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(ReceiveOntoAFullDisk, FailsAsAFailedWriteInsteadOfAnswering) {
  PrepareFile(3072);
  const Bytes block = Pattern(3072, 14);
  StartReceive();
  OpenSession();
  SendData(0, Bytes(block.begin(), block.begin() + 1024), zpeer::kZcrcw);
  ASSERT_TRUE(Expect(zpeer::kZack, 1024));
  const ScopedNoFileWrites full_disk;
  peer_->Send(GetParam().after_first(block));
  ASSERT_TRUE(Expect(zpeer::kZabort));
  EXPECT_EQ(Finish(), kTransferWriteFailed);
}

Bytes Zdata1024() { return zpeer::Bin32Header(zpeer::kZdata, zpeer::Position(1024)); }

INSTANTIATE_TEST_SUITE_P(
    Answers, ReceiveOntoAFullDisk,
    ::testing::Values(
        FullDiskCase{"ZCRCQ", [](const Bytes& b) { return Concat({Zdata1024(), zpeer::SubPacket32(Part(b, 1024, 2048), zpeer::kZcrcg), zpeer::SubPacket32(Part(b, 2048, 3072), zpeer::kZcrcq)}); }},
        FullDiskCase{"ZCRCW", [](const Bytes& b) { return Concat({Zdata1024(), zpeer::SubPacket32(Part(b, 1024, 2048), zpeer::kZcrcg), zpeer::SubPacket32(Part(b, 2048, 3072), zpeer::kZcrcw)}); }},
        FullDiskCase{"ZEOF", [](const Bytes& b) { return Concat({Zdata1024(), zpeer::SubPacket32(Part(b, 1024, 2048), zpeer::kZcrcg), zpeer::SubPacket32(Part(b, 2048, 3072), zpeer::kZcrce), zpeer::Bin32Header(zpeer::kZeof, zpeer::Position(3072))}); }},
        FullDiskCase{"ZRPOS", [](const Bytes& b) { return Concat({Zdata1024(), zpeer::SubPacket32(Part(b, 1024, 2048), zpeer::kZcrcg), BrokenSubPacket(Part(b, 2048, 3072), zpeer::kZcrcg)}); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ReceiveThreadTest, ZfileWithoutZsinitIsAnsweredWithZrinitUntilTheLimit) {
  PrepareFile(100);
  StartReceive();
  peer_->Send(Concat({zpeer::ToBytes("rz\r"), zpeer::HexHeader(zpeer::kZrqinit)}));
  ASSERT_TRUE(Expect(zpeer::kZrinit));
  const Bytes zfile = Concat({zpeer::Bin32Header(zpeer::kZfile),
                              zpeer::SubPacket32(zpeer::ToBytes(std::string("b") + '\0' + "100 0 0" + '\0'), zpeer::kZcrcw)});
  for (int attempt = 1; attempt <= 11; ++attempt) {
    SCOPED_TRACE(attempt);
    peer_->Send(zfile);
    if (attempt <= 10) {
      ASSERT_TRUE(Expect(zpeer::kZrinit));
    }
  }
  EXPECT_EQ(Finish(), kTransferGaveUp);
  EXPECT_EQ(CountTrace("  Unexpected header in Receive ZSINIT (bType = 4)..."), 11);
  EXPECT_EQ(CountTrace("  Send ZRINIT again..."), 10);
  Bytes rest = peer_->DrainUntilQuiet(std::chrono::milliseconds(200));
  EXPECT_TRUE(zpeer::ParseAll(rest).empty()) << "no ZRINIT after the eleventh";
}

TEST_F(ReceiveThreadTest, ZabortFromTheSenderEndsTheTransfer) {
  PrepareFile(100);
  StartReceive();
  OpenSession();
  peer_->Send(zpeer::HexHeader(zpeer::kZabort));
  EXPECT_EQ(Finish(), kTransferReceiveFailed);
  // Answered with the receiver's cancel sequence (after the XON that ended our ZRPOS).
  const Bytes rest = peer_->DrainUntilQuiet(std::chrono::milliseconds(200));
  EXPECT_EQ(rest, Concat({Bytes{zpeer::kXon}, zpeer::HexHeader(zpeer::kZabort), Bytes(10, zpeer::kCan)}));
}

// --- a line cut at every wait ---

enum class ReceivePhase { kZrqinit, kZsinit, kZfile, kZdata, kData, kZeof, kZfin };

struct ReceiveCutCase {
  const char* name;
  ReceivePhase phase;
  LineCut cut;
  int result;
};

class ReceiveLineCut : public ReceiveThreadTest, public ::testing::WithParamInterface<ReceiveCutCase> {
 protected:
  // Plays the sender up to the phase: then our receiver waits there.
  void ReachPhase(ReceivePhase phase, const Bytes& block) {
    if (phase == ReceivePhase::kZrqinit) return;
    if (phase == ReceivePhase::kZsinit || phase == ReceivePhase::kZfile) {
      peer_->Send(Concat({zpeer::ToBytes("rz\r"), zpeer::HexHeader(zpeer::kZrqinit)}));
      ASSERT_TRUE(Expect(zpeer::kZrinit));
      if (phase == ReceivePhase::kZsinit) return;
      peer_->Send(Concat({zpeer::Bin32Header(zpeer::kZsinit), zpeer::SubPacket32(Bytes{0}, zpeer::kZcrcw)}));
      ASSERT_TRUE(Expect(zpeer::kZack, 0));
      return;
    }
    OpenSession();
    if (phase == ReceivePhase::kZdata) return;
    SendData(0, Bytes(block.begin(), block.begin() + 1024), zpeer::kZcrcg);
    if (phase == ReceivePhase::kData) return;
    peer_->Send(zpeer::SubPacket32(Bytes(block.begin() + 1024, block.end()), zpeer::kZcrce));
    if (phase == ReceivePhase::kZeof) return;
    SendEof(static_cast<std::uint32_t>(block.size()));
    ASSERT_TRUE(Expect(zpeer::kZrinit)) << "the final ZRINIT";
  }
};

// Silence ends each wait within its retries, with the code of that wait; a hang-up ends the
// transfer at once as a lost link.
TEST_P(ReceiveLineCut, EndsAsAFailureWithinTheWaitsRetries) {
  const ReceiveCutCase& p = GetParam();
  platform::SetProtocolSpeedUp(kBeforeCutSpeedUp);
  PrepareFile(2000);
  const Bytes block = Pattern(2000, 12);
  StartReceive();
  ReachPhase(p.phase, block);
  // The ZDATA wait counts its time-out before it looks at the link.
  CutAndExpectEnd(p.cut, {.result = p.result, .hang_up_retries = 1, .silence_fewest = 11, .silence_most = 11});
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ReceiveLineCut,
    ::testing::Values(
        ReceiveCutCase{"Zrqinit_silence", ReceivePhase::kZrqinit, LineCut::kSilence, kTransferGaveUp},
        ReceiveCutCase{"Zrqinit_hangup", ReceivePhase::kZrqinit, LineCut::kHangUp, kTransferLinkLost},
        ReceiveCutCase{"Zsinit_silence", ReceivePhase::kZsinit, LineCut::kSilence, kTransferGaveUp},
        ReceiveCutCase{"Zsinit_hangup", ReceivePhase::kZsinit, LineCut::kHangUp, kTransferLinkLost},
        ReceiveCutCase{"Zfile_silence", ReceivePhase::kZfile, LineCut::kSilence, kTransferGaveUp},
        ReceiveCutCase{"Zfile_hangup", ReceivePhase::kZfile, LineCut::kHangUp, kTransferLinkLost},
        ReceiveCutCase{"Zdata_silence", ReceivePhase::kZdata, LineCut::kSilence, kTransferReceiveFailed},
        ReceiveCutCase{"Zdata_hangup", ReceivePhase::kZdata, LineCut::kHangUp, kTransferLinkLost},
        ReceiveCutCase{"Data_silence", ReceivePhase::kData, LineCut::kSilence, kTransferReceiveFailed},
        ReceiveCutCase{"Data_hangup", ReceivePhase::kData, LineCut::kHangUp, kTransferLinkLost},
        ReceiveCutCase{"Zeof_silence", ReceivePhase::kZeof, LineCut::kSilence, kTransferReceiveFailed},
        ReceiveCutCase{"Zeof_hangup", ReceivePhase::kZeof, LineCut::kHangUp, kTransferLinkLost},
        ReceiveCutCase{"Zfin_silence", ReceivePhase::kZfin, LineCut::kSilence, kTransferReceiveFailed},
        ReceiveCutCase{"Zfin_hangup", ReceivePhase::kZfin, LineCut::kHangUp, kTransferLinkLost}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ReceiveThreadTest, FileThatCannotBeOpenedFailsTheTransfer) {
  target_ = dir_ / "missing" / "site.usr";
  block_size_ = 100;
  StartReceive();
  EXPECT_EQ(Finish(), kTransferWriteFailed);
  EXPECT_TRUE(Traced("  Cannot open the file to receive into..."));
}

// A transfer given a link of its own needs no port: the receive answers on that link, and a sender
// that goes silent after ZRQINIT is given up on after the retries.
TEST(ReceiveOverAGivenLink, RunsWithoutAPortOnTheLinkItWasGiven) {
  const TraceFolder folder;
  const std::filesystem::path file = folder.Path() / "site.usr";
  std::ofstream(file, std::ios::binary) << std::string(200, 'x');
  FakeZmodemLink line;
  line.Arrive(Concat({zpeer::ToBytes("rz\r"), zpeer::HexHeader(zpeer::kZrqinit)}));

  RecordingView view;
  CZmodem transfer(view);
  TransferRequest request;
  request.direction = TransferDirection::kReceive;
  request.link = &line;
  request.path = file.string();
  request.block_size = 100;
  std::promise<void> ended;
  ASSERT_TRUE(transfer.StartReceive(request, [&ended] { ended.set_value(); }));
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  transfer.Stop();

  EXPECT_EQ(transfer.Result(), kTransferGaveUp);
  const Bytes written = line.AllWritten();
  const Bytes zrinit = zpeer::HexHeader(zpeer::kZrinit, {0, 0, 0, 0x23});
  EXPECT_NE(std::search(written.begin(), written.end(), zrinit.begin(), zrinit.end()), written.end());
}

}  // namespace receive_thread_test
