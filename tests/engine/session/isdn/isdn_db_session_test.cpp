// dbferry's ISDN session from the negotiation to its end over a scripted CAPI, with the test as the
// exchange: whole uploads and downloads, the failure code of each scripted fault, the download
// that keeps the user's file, and the session's transcript.
#include "engine/session/isdn/isdn_db_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "common/test_folder.h"
#include "engine/core/db_file_header.h"
#include "engine/session/isdn/isdn_frames.h"
#include "engine/session/session_state.h"
#include "isdn_wait_fixture.h"
#include "platform/file_io.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "session_harness.h"

namespace isdn_test {
namespace isdn_db_session_test {

using ::testing::HasSubstr;
using namespace isdn_session;

constexpr double kSpeedUp = 100;
// ZEL-20: its ranges are one block of 0x80000 bytes at 0x01000000 (512 DATA_PC frames).
constexpr int kZel20 = 3;
constexpr std::uint32_t kZel20Base = 0x01000000;
constexpr std::uint32_t kZel20Size = 0x80000;
const std::string kZel20Version = "V166-01A";

// What the scripted exchange does with a frame of one type: answer (the default), refuse it
// (NACK), keep silent, lose the line, leave it unconfirmed by CAPI, or answer with a wrong echo.
enum class Fault { kNone, kNack, kSilent, kLineLost, kNoConfirmation, kWrongEcho };

class IsdnDbSessionTest : public IsdnWaitFixture {
 protected:
  IsdnDbSessionTest() {
    dir_ = testfiles::MakeTestFolder("isdn_db_session");
    platform::InstallProfile(&profile_);
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetStatusLineListener(&status_);
    profile_.Write(settings::kSystemType, kZel20);
    settings.nWaitNegotiation = 1;
    settings.nWaitOthers = 1;
    settings.nWaitDataTransfer = 1;
    g_AdminPassword = {'1', '2', '3', '4'};
    g_nResetCheck = 0;
    g_bDataSuccess = false;
    db_file_ = dir_ / "site.usr";
    g_strDBFilePath = db_file_.string();
    on_send = [this](const Sent& s) { Exchange(s.block); };
    CallUp();
  }
  ~IsdnDbSessionTest() override {
    SetStatusLineListener(nullptr);
    platform::InstallProfile(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }

  int RunSession(int up_down) {
    g_nUpDownSelect = up_down;
    PacketLog log;
    IsdnDbSession session(host_, *state, log);
    const int result = session.IsdnStateMachine(kStatusNegotiating);
    session.IsdnCloseFiles();
    return result;
  }

  void WriteUploadFile(std::uint32_t size, std::uint32_t base = kZel20Base) {
    CDBFileHeader header(db_file_.string());
    ASSERT_TRUE(header.WriteHeader(kProgramVersionText, version_, base, size));
    Bytes data = harness::ExchangeBlock(base, size);
    const platform::UniqueFd file = platform::OpenForAppend(db_file_.string());
    ASSERT_TRUE(platform::WriteFully(file, data).Complete());
  }

  // The exchange's answers, by the type of the frame the PC sent.
  void Exchange(const Bytes& frame) {
    const bool data_pc = frame.size() == kDataPcSize;
    const bool pc_answer = frame.size() == kAckNackSize && frame[1] == SERVICE_DB_DOWNLOAD;
    const std::uint8_t type = frame[1] == CLASS_SERVICE_END ? CLASS_SERVICE_END : frame[2];
    const Fault fault = FaultOf(data_pc ? DATA_PC : pc_answer ? 0 : type);
    if (fault != Fault::kNoConfirmation) QueueConfirmation();
    if (fault == Fault::kLineLost) return QueueLineLoss();
    if (fault == Fault::kSilent) return;
    const bool nack = fault == Fault::kNack;
    if (data_pc) {
      received_.insert(received_.end(), frame.begin() + 9, frame.begin() + 9 + ((frame[7] << 8) | frame[8]));
      return QueueBlock({STX, SERVICE_DB_UPLOAD, nack ? DATA_NACK : DATA_ACK, 4, frame[3], frame[4], frame[5], frame[6], ETX});
    }
    if (pc_answer) {
      const std::uint32_t no = ((frame[4] << 24) | (frame[5] << 16) | (frame[6] << 8) | frame[7]) + (frame[2] == DATA_ACK ? 1 : 0);
      if (std::size_t{no} * 1024 >= download_.size()) return;
      const std::size_t length = std::min<std::size_t>(1024, download_.size() - std::size_t{no} * 1024);
      const DataPcFrame block = BuildDataPc(SERVICE_DB_DOWNLOAD, no, std::span(download_).subspan(std::size_t{no} * 1024, length));
      return QueueBlock(Bytes(block.begin(), block.end()));
    }
    switch (type) {
      case PASSWORD_REQ: return QueueBlock({STX, CLASS_CONTROL, nack ? PASSWORD_NACK : PASSWORD_ACK, ETX});
      case SERVICE_REQ: return QueueBlock({STX, CLASS_CONTROL, nack ? SERVICE_NACK : SERVICE_ACK, 1, frame[4], ETX});
      case VERSION_REQ: {
        Bytes inf{STX, CLASS_CONTROL, VERSION_INF, static_cast<std::uint8_t>(version_.size())};
        inf.insert(inf.end(), version_.begin(), version_.end());
        inf.push_back(ETX);
        return QueueBlock(inf);
      }
      case DATABASE_INF: {
        Bytes res{STX, CLASS_CONTROL, DATABASE_RES, 8};
        res.insert(res.end(), frame.begin() + 4, frame.begin() + 12);
        if (fault == Fault::kWrongEcho) res[11] ^= 1;
        res.push_back(ETX);
        // A wrong echo is no answer to this block: the wait drops it and runs out.
        return QueueBlock(res);
      }
      case SERVICE_START_REQ: return QueueBlock({STX, CLASS_CONTROL, START_ACK, 1, frame[4], ETX});
      default: return;
    }
  }

  Fault FaultOf(std::uint8_t type) const {
    const auto it = faults_.find(type);
    return it == faults_.end() ? Fault::kNone : it->second;
  }

  std::filesystem::path dir_;
  std::filesystem::path db_file_;
  platform::MemoryProfileStore profile_;
  harness::StatusRecorder status_;
  harness::ScriptedHost host_;
  std::string version_ = kZel20Version;
  std::map<std::uint8_t, Fault> faults_;
  Bytes received_;  // the data of the DATA_PC frames the exchange took
  Bytes download_ = harness::ExchangeBlock(kZel20Base, kZel20Size);
};

TEST_F(IsdnDbSessionTest, UploadOfARange) {
  WriteUploadFile(kZel20Size);
  g_nResetCheck = 1;
  ASSERT_EQ(RunSession(0), 0) << protocol;
  EXPECT_EQ(received_, harness::ExchangeBlock(kZel20Base, kZel20Size));
  EXPECT_TRUE(g_bDataSuccess.load());
  // The service end asks for the restart after the successful upload.
  EXPECT_EQ(sent.back().block, (Bytes{0x02, 0xFF, 0x10, 0x02, 0x12, 0x01, 0x03}));
  EXPECT_THAT(packet_log, HasSubstr("Total number of data blocks, that will be transferred : 512\n"));
  EXPECT_THAT(protocol, HasSubstr("\n DB Up/Downloading  succeeded \n"));
  EXPECT_THAT(protocol, HasSubstr("---------- Program Status : Terminate_ServiceTerminate ----------"));
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_upload.txt", dir_);
}

TEST_F(IsdnDbSessionTest, DownloadOfARangeReplacesTheUsersFile) {
  ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), harness::kUsersOldFile).Complete());
  ASSERT_EQ(RunSession(1), 0);
  EXPECT_TRUE(g_bDataSuccess.load());
  harness::ExpectFileHoldsTheExchangesBlock(db_file_, kZel20Base, kZel20Size);
  EXPECT_EQ(sent.back().block, (Bytes{0x02, 0xFF, 0x10, 0x02, 0x13, 0x00, 0x03}));
  harness::ExpectGoldenTranscript(status_.Transcript(), "isdn_download.txt", dir_);
}

TEST_F(IsdnDbSessionTest, FailedDownloadKeepsTheUsersFile) {
  ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), harness::kUsersOldFile).Complete());
  faults_[DATA_PC] = Fault::kNone;
  download_.resize(5 * 1024);  // the exchange falls silent after five blocks
  EXPECT_EQ(RunSession(1), kIsdnCapiTimeout);
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_EQ(platform::ReadWholeFile(db_file_.string()).bytes, harness::kUsersOldFile);
  harness::RemoveSideFiles(dir_);
}

TEST_F(IsdnDbSessionTest, Zel300RangeUpAndDown) {
  // ZEL-300 with "DB Size Type" 0 (V6 'A'): the whole database, 0x170000 bytes at 0x10000000.
  constexpr std::uint32_t kBase = 0x10000000;
  constexpr std::uint32_t kSize = 0x170000;
  profile_.Write(settings::kSystemType, 0);
  version_ = "V130-0A1";
  WriteUploadFile(kSize, kBase);
  ASSERT_EQ(RunSession(0), 0);
  EXPECT_EQ(received_, harness::ExchangeBlock(kBase, kSize));
  EXPECT_THAT(packet_log, HasSubstr("Total number of data blocks, that will be transferred : 1472\n"));

  download_ = harness::ExchangeBlock(kBase, kSize);
  ASSERT_EQ(RunSession(1), 0);
  harness::ExpectFileHoldsTheExchangesBlock(db_file_, kBase, kSize);
  EXPECT_TRUE(g_bDataSuccess.load());
}

TEST_F(IsdnDbSessionTest, EachFaultEndsTheSessionWithItsCode) {
  struct Case {
    const char* name;
    std::uint8_t type;
    Fault fault;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"password refused", PASSWORD_REQ, Fault::kNack, kIsdnPasswordNack, "Received PASSWORD_NACK\n"},
      {"password unanswered", PASSWORD_REQ, Fault::kSilent, kIsdnNoAnswer, "ERROR : No response for PASSWORD_REQ\n"},
      {"password not sent", PASSWORD_REQ, Fault::kNoConfirmation, kIsdnCapiTimeout,
       "ERROR : CAPI Timeout while sending PASSWORD_REQ\n"},
      {"service refused", SERVICE_REQ, Fault::kNack, kIsdnServiceNack, "Received SERVICE_NACK\n"},
      {"service unanswered", SERVICE_REQ, Fault::kSilent, kIsdnNoAnswer, "ERROR : No response for SERVICE_REQ\n"},
      {"no version", VERSION_REQ, Fault::kSilent, kIsdnNoInformation, "ERROR : No VERSION_INF from ZEL-300\n"},
      {"line lost at the version", VERSION_REQ, Fault::kLineLost, kIsdnLineLostNegotiating,
       "ERROR : Disconnection while waiting for VERSION_INF\n"},
      {"another block echoed", DATABASE_INF, Fault::kWrongEcho, kIsdnNoInformation, "ERROR : Failed database information\n"},
      {"no start", SERVICE_START_REQ, Fault::kSilent, kIsdnNoInformation, "ERROR : No START_ACK from ZEL-300\n"},
      {"block refused", DATA_PC, Fault::kNack, kIsdnBlockFailed, " Retry 3 :\n"},
      {"line lost in the data", DATA_PC, Fault::kLineLost, kIsdnLineLostInData,
       "ERROR : Disconnection while waiting for DATA_ACK or NACK\n"},
      {"service end not sent", CLASS_SERVICE_END, Fault::kNoConfirmation, kIsdnCapiTimeout,
       "ERROR : CAPI Timeout while sending SERVICE_END_INF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteUploadFile(kZel20Size);
    faults_ = {{c.type, c.fault}};
    EXPECT_EQ(RunSession(0), c.result);
    EXPECT_THAT(protocol, HasSubstr(c.text));
    // The next case on a call of its own.
    capi.waiting.clear();
    state->g_RecvQueue.Reset();
    if (c.fault == Fault::kLineLost) {
      state->capi.flags = {};
      CallUp();
    }
    protocol.clear();
  }
}

TEST_F(IsdnDbSessionTest, TheUsersQuitInTheDataEndsWithTheLineLost) {
  NetworkConfirmsClearing();
  std::atomic<bool> quit{false};
  state->user_abort = &quit;
  on_send = [&](const Sent& s) {
    Exchange(s.block);
    if (received_.size() >= 10 * 1024) quit = true;
  };
  WriteUploadFile(kZel20Size);
  EXPECT_EQ(RunSession(0), kIsdnLineLostInData);
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_EQ(manager->g_nConnectionID[0], -1);
}

TEST_F(IsdnDbSessionTest, AnExchangeOfAnotherSystemIsRefused) {
  version_ = "V136-01A";  // a ZEL-300
  host_.AnswerAsks(true);
  WriteUploadFile(kZel20Size);
  EXPECT_EQ(RunSession(0), kIsdnRefused);
  EXPECT_THAT(protocol, HasSubstr("ERROR : Failed version request\n"));
}

}  // namespace isdn_db_session_test
}  // namespace isdn_test
