// The ISDN data phases over a scripted CAPI: the test is the exchange's end, answering each frame
// the phase sends. Uploads and downloads of a range, NACKs and retransmissions, a lost line,
// time-outs, and what a download writes into the database file.
#include "engine/session/isdn/isdn_data_phase.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <numeric>

#include "engine/session/isdn/isdn_frames.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_transfer_time.h"
#include "engine/session/session_state.h"
#include "isdn_wait_fixture.h"
#include "platform/file_io.h"

namespace isdn_test {
namespace isdn_data_phase_test {

using ::testing::HasSubstr;
using namespace isdn_session;

constexpr double kSpeedUp = 50;             // a five-second period takes 100 ms
constexpr std::uint64_t kBlockOffset = 0x40;  // the memory block's place in the file
constexpr std::uint32_t kRangeSize = 0x2801;  // eleven DATA_PC frames, the last with one byte

std::uint32_t BlockNo(const Bytes& frame) {
  return (std::uint32_t{frame[3]} << 24) | (std::uint32_t{frame[4]} << 16) | (std::uint32_t{frame[5]} << 8) | frame[6];
}
std::uint32_t AnswerNo(const Bytes& frame) {
  return (std::uint32_t{frame[4]} << 24) | (std::uint32_t{frame[5]} << 16) | (std::uint32_t{frame[6]} << 8) | frame[7];
}
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// Block no of the data as the exchange sends it.
Bytes DataBlock(const Bytes& data, std::uint32_t no) {
  const std::size_t from = std::size_t{no} * 1024;
  const std::size_t length = std::min<std::size_t>(1024, data.size() - from);
  const DataPcFrame frame = BuildDataPc(SERVICE_DB_DOWNLOAD, no, std::span(data).subspan(from, length));
  return Bytes(frame.begin(), frame.end());
}

class IsdnDataPhaseTest : public IsdnWaitFixture {
 protected:
  IsdnDataPhaseTest() {
    platform::SetProtocolSpeedUp(kSpeedUp);
    settings.nWaitDataTransfer = 1;
    settings.nRetryDataTransfer = 1;
    path_ = std::filesystem::temp_directory_path() / ("isdn_data_phase_" + std::to_string(::getpid()) + ".usr");
    CallUp();
  }
  ~IsdnDataPhaseTest() override { std::filesystem::remove(path_); }

  void WriteFile(const Bytes& bytes) { ASSERT_TRUE(platform::WriteWholeFile(path_.string(), bytes).Complete()); }
  Bytes FileBytes() const { return platform::ReadWholeFile(path_.string()).bytes; }

  int Run(bool download, int open_flags) {
    state->service_code = download ? SERVICE_DB_DOWNLOAD : SERVICE_DB_UPLOAD;
    const platform::UniqueFd file(::open(path_.c_str(), open_flags | O_CLOEXEC));
    IsdnTransferClock clock;
    IsdnDataPhase phase(*state, clock, file, {kBlockOffset, kRangeSize, path_.string()});
    const int result = download ? phase.IsdnReceiveDbRange() : phase.IsdnSendDbRange();
    write_error = phase.WriteError();
    return result;
  }

  // The exchange's side of an upload: confirms every DATA_PC and answers it by answer(block
  // number, how often that block came): 'A' DATA_ACK, 'N' DATA_NACK, 'S' silence, 'L' line lost.
  void ExchangeTakesUpload(std::function<char(std::uint32_t, int)> answer) {
    on_send = [this, answer](const Sent& s) {
      QueueConfirmation();
      const std::uint32_t no = BlockNo(s.block);
      uploaded.push_back(s.block);
      const char kind = answer(no, ++sends_of_block[no]);
      if (kind == 'L') return QueueLineLoss();
      if (kind == 'S') return;
      QueueBlock({0x02, SERVICE_DB_UPLOAD, static_cast<std::uint8_t>(kind == 'A' ? 0x16 : 0x17), 0x04,
                  s.block[3], s.block[4], s.block[5], s.block[6], 0x03});
    };
  }

  // The exchange's side of a download: confirms every answer and, by reply(answer), sends a block.
  void ExchangeSendsDownload(std::function<std::optional<Bytes>(const Bytes&)> reply) {
    on_send = [this, reply](const Sent& s) {
      answers.push_back(s.block);
      QueueConfirmation();
      if (auto frame = reply(s.block)) QueueBlock(*frame);
    };
  }

  // The block after a DATA_NACK n or a DATA_ACK n - 1, from data; nothing once all went.
  std::optional<Bytes> NextBlock(const Bytes& answer, const Bytes& data) {
    const std::uint32_t no = answer[2] == 0x17 ? AnswerNo(answer) : AnswerNo(answer) + 1;
    if (std::size_t{no} * 1024 >= data.size()) return std::nullopt;
    return DataBlock(data, no);
  }

  // Between the cases of a table on the same call: the far end's record and the queue start empty.
  void NextCase() {
    sent.clear();
    uploaded.clear();
    answers.clear();
    sends_of_block.clear();
    protocol.clear();
    packet_log.clear();
    capi.waiting.clear();
    state->g_RecvQueue.Reset();
  }

  std::filesystem::path path_;
  std::vector<Bytes> uploaded;
  std::vector<Bytes> answers;
  std::map<std::uint32_t, int> sends_of_block;
  int write_error = 0;  // of the last run's phase
};

TEST_F(IsdnDataPhaseTest, UploadSendsTheRangeInNumberedSummedBlocks) {
  const Bytes file = Pattern(kBlockOffset + kRangeSize + 700, 3);  // the file holds more than the block
  WriteFile(file);
  ExchangeTakesUpload([](std::uint32_t, int) { return 'A'; });
  ASSERT_EQ(Run(false, O_RDONLY), 0);
  ASSERT_EQ(uploaded.size(), 11U);
  Bytes received;
  for (std::size_t i = 0; i < uploaded.size(); ++i) {
    const auto view = ReadDataPc(uploaded[i]);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->block_no, i);
    EXPECT_TRUE(view->sum_ok);
    received.insert(received.end(), view->data.begin(), view->data.end());
  }
  // The last frame carries the one byte left of the block, not the 1024 the read took.
  EXPECT_EQ(ReadDataPc(uploaded.back())->valid_length, 1);
  EXPECT_EQ(received, Bytes(file.begin() + kBlockOffset, file.begin() + kBlockOffset + kRangeSize));
  EXPECT_EQ(g_nBytesDone.load(), static_cast<long>(kRangeSize));
  EXPECT_THAT(protocol, HasSubstr(" Only 1 bytes are read\n"));
}

TEST_F(IsdnDataPhaseTest, UploadRetransmissions) {
  struct Case {
    const char* name;
    std::function<char(std::uint32_t, int)> answer;
    int result;
    int sends_of_block_5;
    const char* text;
  };
  const Case cases[] = {
      {"a NACK, then taken", [](std::uint32_t no, int n) { return no == 5 && n == 1 ? 'N' : 'A'; }, 0, 2,
       " NACK received !!\n Retry 1 :\n"},
      {"no answer, then taken", [](std::uint32_t no, int n) { return no == 5 && n == 1 ? 'S' : 'A'; }, 0, 2,
       "ERROR : No response for DATA_PC from remote system\n No response from ZEL-300 !!\n Retry 1 :\n"},
      {"refused four times", [](std::uint32_t no, int) { return no == 5 ? 'N' : 'A'; }, kIsdnBlockFailed, 4,
       " Retry 3 :\n"},
      {"line lost", [](std::uint32_t no, int) { return no == 5 ? 'L' : 'A'; }, kIsdnLineLostInData, 1,
       "ERROR : Disconnection while waiting for DATA_ACK or NACK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    WriteFile(Pattern(kBlockOffset + kRangeSize, 1));
    ExchangeTakesUpload(c.answer);
    EXPECT_EQ(Run(false, O_RDONLY), c.result);
    EXPECT_EQ(sends_of_block[5], c.sends_of_block_5);
    EXPECT_THAT(protocol, HasSubstr(c.text));
  }
  EXPECT_EQ(g_strStatusName.Get(), "TRANSMITTING");  // the line-lost case ends in its first sending
}

TEST_F(IsdnDataPhaseTest, UploadThatFailsEndsRetryFailed) {
  WriteFile(Pattern(kBlockOffset + kRangeSize, 1));
  ExchangeTakesUpload([](std::uint32_t, int) { return 'N'; });
  EXPECT_EQ(Run(false, O_RDONLY), kIsdnBlockFailed);
  EXPECT_EQ(uploaded.size(), 4U);
  EXPECT_EQ(g_strStatusName.Get(), "RETRY_FAILED");
}

TEST_F(IsdnDataPhaseTest, DownloadWritesTheRangeAtItsPlaceAndLeavesTheRestOfTheFile) {
  const Bytes before = Pattern(kBlockOffset + kRangeSize + 100, 9);
  WriteFile(before);
  // The exchange's last block claims 1024 valid bytes although one is left of the range: the bytes
  // behind the range stay as they were.
  const Bytes data = Pattern(11 * 1024, 77);
  ExchangeSendsDownload([&](const Bytes& answer) { return NextBlock(answer, data); });
  ASSERT_EQ(Run(true, O_WRONLY), 0);
  Bytes expected = before;
  std::copy_n(data.begin(), kRangeSize, expected.begin() + kBlockOffset);
  EXPECT_EQ(FileBytes(), expected);
  ASSERT_GE(answers.size(), 12U);
  EXPECT_EQ(answers.front(), (Bytes{0x02, 0x13, 0x17, 0x04, 0, 0, 0, 0}));
  EXPECT_EQ(answers.back(), (Bytes{0x02, 0x13, 0x16, 0x04, 0, 0, 0, 10}));
  EXPECT_EQ(g_nBytesDone.load(), static_cast<long>(kRangeSize));
  EXPECT_THAT(packet_log, HasSubstr("ACK/NACK      > 02 13 17 04 00 00 00 00 \n"));
}

TEST_F(IsdnDataPhaseTest, DownloadAnswersFaultyBlocks) {
  // Each fault once, at block 3: a changed byte (bad sum), the repeat of block 2, block 7 out of
  // order. Each is answered and the phase goes on; nothing is written twice.
  struct Case {
    const char* name;
    std::function<void(Bytes&, const Bytes&)> spoil;
    Bytes answer;
    const char* text;
  };
  const Case cases[] = {
      {"bad sum", [](Bytes& f, const Bytes&) { f[500] ^= 1; }, {0x02, 0x13, 0x17, 0x04, 0, 0, 0, 3}, "ERROR : checksum error\n"},
      {"block 2 again", [](Bytes& f, const Bytes& d) { f = DataBlock(d, 2); }, {0x02, 0x13, 0x16, 0x04, 0, 0, 0, 2},
       "Warn : last data was received again\n"},
      {"block 7", [](Bytes& f, const Bytes& d) { f = DataBlock(d, 7); }, {0x02, 0x13, 0x17, 0x04, 0, 0, 0, 3},
       "Warn : wrong order of data was received\n"},
  };
  const Bytes data = Pattern(kRangeSize, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    WriteFile(Bytes(kBlockOffset + kRangeSize, 0));
    bool spoilt = false;
    ExchangeSendsDownload([&](const Bytes& answer) {
      std::optional<Bytes> next = NextBlock(answer, data);
      if (next && BlockNo(*next) == 3 && !spoilt) {
        spoilt = true;
        c.spoil(*next, data);
      }
      return next;
    });
    ASSERT_EQ(Run(true, O_WRONLY), 0);
    const Bytes written = FileBytes();
    EXPECT_EQ(Bytes(written.begin() + kBlockOffset, written.end()), data);
    EXPECT_THAT(protocol, HasSubstr(c.text));
    EXPECT_NE(std::find(answers.begin(), answers.end(), c.answer), answers.end());
  }
}

TEST_F(IsdnDataPhaseTest, DownloadWhoseFileWriteFailsFails) {
  WriteFile(Bytes(kBlockOffset + kRangeSize, 0));
  const Bytes data = Pattern(kRangeSize, 5);
  ExchangeSendsDownload([&](const Bytes& answer) { return NextBlock(answer, data); });
  // A descriptor that cannot write: the first block's write fails, and nothing is acknowledged.
  EXPECT_EQ(Run(true, O_RDONLY), kIsdnDbFileOpenFailed);
  EXPECT_THAT(protocol, HasSubstr("ERROR : DB file write error : "));
  EXPECT_EQ(answers.size(), 1U);
  EXPECT_EQ(write_error, EBADF) << "the cause, for the session to name";
}

TEST_F(IsdnDataPhaseTest, DownloadTimeouts) {
  WriteFile(Bytes(kBlockOffset + kRangeSize, 0));
  const Bytes data = Pattern(kRangeSize, 5);
  // Block 0 comes only after the exchange was asked twice; after block 1 it falls silent.
  int asks_for_0 = 0;
  ExchangeSendsDownload([&](const Bytes& answer) -> std::optional<Bytes> {
    if (answer[2] == 0x17 && AnswerNo(answer) == 0 && ++asks_for_0 < 3) return std::nullopt;
    if (answer[2] == 0x16 && AnswerNo(answer) >= 1) return std::nullopt;
    return NextBlock(answer, data);
  });
  EXPECT_EQ(Run(true, O_WRONLY), kIsdnCapiTimeout);
  EXPECT_THAT(protocol, HasSubstr("ERROR : Receiving first packet. send nack\n"));
  EXPECT_THAT(protocol, HasSubstr("ERROR : CAPI Timeout(ERROR_TIMEOUT_RESP). Retry_count = 3\n"));
  EXPECT_THAT(protocol, HasSubstr("Return TIMEOUT_CAPI."));
  // Block 1 acknowledged, then acknowledged again on each of three time-outs.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), Bytes{0x02, 0x13, 0x16, 0x04, 0, 0, 0, 1}), 4);
}

TEST_F(IsdnDataPhaseTest, DownloadLineLost) {
  WriteFile(Bytes(kBlockOffset + kRangeSize, 0));
  on_send = [this](const Sent&) {
    QueueConfirmation();
    QueueLineLoss();
  };
  EXPECT_EQ(Run(true, O_WRONLY), kIsdnLineLostInData);
  EXPECT_THAT(protocol, HasSubstr("ERROR : Disconnection while receiving DATA_PC\n"));
}

}  // namespace isdn_data_phase_test
}  // namespace isdn_test
