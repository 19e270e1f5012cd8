// dbferry's ISDN session through the faults a technician meets in the data phase, up and down,
// against the simulated line and exchange: refused or damaged blocks sent again, PACKET_FAIL, the
// user's Quit, the line lost and an exchange that falls silent. Each run's status lines are its
// golden transcript; a download that fails leaves the user's old file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "engine/session/isdn/isdn_program_status.h"
#include "isdn_sim_session_fixture.h"

namespace isdn_test {
namespace {

using namespace isdn_session;

// The blocks from the PC on a call: PASSWORD_REQ, SERVICE_REQ, VERSION_REQ, DATABASE_INF and
// SERVICE_START_REQ come first. In an upload DATA_PC k follows as block 6 + k; in a download the
// PC's DATA_NACK 0 is block 6 and its DATA_ACK k block 7 + k.
constexpr int UploadBlock(int k) { return 6 + k; }
constexpr int DownloadAnswer(int k) { return 7 + k; }
constexpr int kLong = 60;

class IsdnSessionScenariosTest : public IsdnDbSimSessionTest {
 protected:
  IsdnSessionScenariosTest() { SetIsdnAbortFlag(&quit_); }

  // The user confirms Quit when the n-th block of the call leaves the PC (the block in progress).
  void QuitAt(sim::IsdnLineScript& script, int n) {
    script.before_block = [this, n](int block, const sim::CapiBytes&) {
      if (block == n) quit_ = true;
    };
  }

  std::atomic<bool> quit_{false};
};

TEST_F(IsdnSessionScenariosTest, DataPhaseFaultsUpAndDown) {
  struct Scenario {
    const char* golden;
    int up_down;
    // The waiting time of the answers and blocks (seconds): short where the scenario lets the
    // periods expire, else so long that a slow machine never expires one by chance.
    int period;
    std::function<void(sim::IsdnLineScript&, sim::IsdnDataFaults&)> script;
    int result;
    const char* protocol_text;  // what the protocol file shows of the fault
  };
  const Scenario scenarios[] = {
      {"isdn_upload_nack.txt", 0, kLong, [](auto&, auto& f) { f.nack_blocks = {3}; }, kIsdnOk,
       " NACK received !!\n Retry 1 :\n"},
      {"isdn_upload_packet_fail.txt", 0, kLong, [](auto&, auto& f) { f.packet_fail_blocks = {7}; }, kIsdnOk,
       "ERROR : Waiting time has expired\nERROR : Resend Packet\n"},
      {"isdn_upload_user_quit.txt", 0, kLong, [this](auto& s, auto&) { QuitAt(s, UploadBlock(10)); }, kIsdnLineLostInData,
       "\nERROR : Abnormal line disconnection\n"},
      {"isdn_upload_line_lost.txt", 0, kLong, [](auto&, auto& f) { f.lose_line_at = 10; }, kIsdnLineLostInData,
       "ERROR : Disconnection while waiting for DATA_ACK or NACK\n"},
      {"isdn_upload_silence.txt", 0, 5, [](auto&, auto& f) { f.silent_from = 10; }, kIsdnBlockFailed,
       " No response from ZEL-300 !!\n Retry 3 :\n"},
      {"isdn_download_bad_sum.txt", 1, kLong, [](auto&, auto& f) { f.bad_sum_blocks = {3}; }, kIsdnOk,
       "ERROR : checksum error\n"},
      {"isdn_download_packet_fail.txt", 1, 10, [](auto& s, auto&) { s.packet_fail_blocks = {DownloadAnswer(7)}; }, kIsdnOk,
       "ERROR : CAPI Timeout(ERROR_TIMEOUT_RESP). Retry_count = 1\n"},
      {"isdn_download_user_quit.txt", 1, kLong, [this](auto& s, auto&) { QuitAt(s, DownloadAnswer(10)); }, kIsdnLineLostInData,
       "\nERROR : Abnormal line disconnection\n"},
      {"isdn_download_line_lost.txt", 1, kLong, [](auto&, auto& f) { f.lose_line_at = 10; }, kIsdnLineLostInData,
       "ERROR : Disconnection while receiving DATA_PC\n"},
      {"isdn_download_silence.txt", 1, 5, [](auto&, auto& f) { f.silent_from = 10; }, kIsdnCapiTimeout,
       "ERROR : CAPI Timeout(ERROR_TIMEOUT_RESP). Return TIMEOUT_CAPI."},
  };
  for (const Scenario& c : scenarios) {
    SCOPED_TRACE(c.golden);
    g_nUpDownSelect = c.up_down;
    g_IsdnSettings.nWaitOthers = kLong;
    g_IsdnSettings.nWaitNegotiation = c.period;
    g_IsdnSettings.nWaitDataTransfer = c.period;
    quit_ = false;
    status_.Clear();
    sim::Bytes upload;
    if (c.up_down == 0) {
      upload = WriteUploadFile();
    } else {
      ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), harness::kUsersOldFile).Complete());
    }
    sim::IsdnLineScript script;
    sim::IsdnDataFaults faults;
    c.script(script, faults);
    StartExchange(std::move(script), std::move(faults));

    EXPECT_EQ(RunIsdnSession(host_), c.result);
    EXPECT_EQ(g_bDataSuccess.load(), c.result == kIsdnOk);
    harness::ExpectGoldenTranscript(status_.Transcript(), c.golden, dir_);
    EXPECT_THAT(TraceFileText(".prt"), ::testing::HasSubstr(c.protocol_text));
    if (c.up_down == 1 && c.result == kIsdnOk) {
      harness::ExpectFileHoldsTheExchangesBlock(db_file_, kSimZel20Base, kSimZel20Size);
    } else if (c.up_down == 1) {
      EXPECT_EQ(platform::ReadWholeFile(db_file_.string()).bytes, harness::kUsersOldFile);
    } else if (c.result == kIsdnOk) {
      StopExchange();  // the exchange's record is complete once its call has ended
      std::lock_guard lock(record_->lock);
      ASSERT_FALSE(record_->uploaded_blocks.empty());
      EXPECT_EQ(record_->uploaded_blocks.back(), upload);
    }
    StopExchange();
    std::filesystem::remove_all(dir_ / "Trace");
    std::filesystem::remove(db_file_);
    harness::RemoveSideFiles(dir_);
  }
}

}  // namespace
}  // namespace isdn_test
