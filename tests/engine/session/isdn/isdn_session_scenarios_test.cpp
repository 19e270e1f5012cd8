// dbferry's ISDN session through the faults a technician meets in the data phase, up and down,
// against the simulated line and exchange: refused, damaged or short blocks sent again, PACKET_FAIL,
// the user's Quit, the line lost and an exchange that falls silent. Each run's status lines are its
// golden transcript; a download that fails leaves the user's old file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "engine/session/isdn/isdn_program_status.h"
#include "common/case_name.h"
#include "isdn_sim_session_fixture.h"

namespace isdn_test {
namespace isdn_session_scenarios_test {

using namespace isdn_session;

// The blocks from the PC on a call: PASSWORD_REQ, SERVICE_REQ, VERSION_REQ, DATABASE_INF and
// SERVICE_START_REQ come first. In an upload DATA_PC k follows as block 6 + k; in a download the
// PC's DATA_NACK 0 is block 6 and its DATA_ACK k block 7 + k.
constexpr int UploadBlock(int k) { return 6 + k; }
constexpr int DownloadAnswer(int k) { return 7 + k; }
constexpr int kLong = 60;

// The user confirms Quit when the n-th block of the call leaves the PC (the block in progress).
void QuitAt(sim::IsdnLineScript& script, int n, std::atomic<bool>& quit) {
  script.before_block = [&quit, n](int block, const sim::CapiBytes&) {
    if (block == n) quit = true;
  };
}

struct Scenario {
  const char* name;  // its transcript is golden/isdn_<name>.txt
  int up_down;
  // The waiting time of the answers and blocks (seconds): short where the scenario lets the
  // periods expire, else so long that a slow machine never expires one by chance.
  int period;
  // The faults; quit is the flag the user's Quit sets.
  std::function<void(sim::IsdnLineScript&, sim::IsdnDataFaults&, std::atomic<bool>& quit)> script;
  int result;
  const char* protocol_text;  // what the protocol file shows of the fault
};

const Scenario kScenarios[] = {
    {"upload_nack", 0, kLong, [](auto&, auto& f, auto&) { f.nack_blocks = {3}; }, kIsdnOk,
     " NACK received !!\n Retry 1 :\n"},
    {"upload_packet_fail", 0, kLong, [](auto&, auto& f, auto&) { f.packet_fail_blocks = {7}; }, kIsdnOk,
     "ERROR : Waiting time has expired\nERROR : Resend Packet\n"},
    {"upload_user_quit", 0, kLong, [](auto& s, auto&, auto& quit) { QuitAt(s, UploadBlock(10), quit); },
     kIsdnLineLostInData, "\nERROR : Abnormal line disconnection\n"},
    {"upload_line_lost", 0, kLong, [](auto&, auto& f, auto&) { f.lose_line_at = 10; }, kIsdnLineLostInData,
     "ERROR : Disconnection while waiting for DATA_ACK or NACK\n"},
    {"upload_silence", 0, 5, [](auto&, auto& f, auto&) { f.silent_from = 10; }, kIsdnBlockFailed,
     " No response from ZEL-300 !!\n Retry 3 :\n"},
    {"download_bad_sum", 1, kLong, [](auto&, auto& f, auto&) { f.bad_sum_blocks = {3}; }, kIsdnOk,
     "ERROR : checksum error\n"},
    // A short block in the middle is asked again: the file holds every byte at its place.
    {"download_short_block", 1, kLong, [](auto&, auto& f, auto&) { f.short_blocks = {3}; }, kIsdnOk,
     "ERROR : data block too short : 512 of 1024 bytes\n"},
    // An exchange that never sends it whole: the fourth short arrival ends the download.
    {"download_always_short", 1, kLong, [](auto&, auto& f, auto&) { f.always_short_blocks = {3}; },
     kIsdnBlockFailed, "ERROR : block 3 damaged 4 times in a row. Return RETRY_FAILED.\n"},
    {"download_packet_fail", 1, 10, [](auto& s, auto&, auto&) { s.packet_fail_blocks = {DownloadAnswer(7)}; },
     kIsdnOk, "ERROR : CAPI Timeout(ERROR_TIMEOUT_RESP). Retry_count = 1\n"},
    {"download_user_quit", 1, kLong, [](auto& s, auto&, auto& quit) { QuitAt(s, DownloadAnswer(10), quit); },
     kIsdnLineLostInData, "\nERROR : Abnormal line disconnection\n"},
    {"download_line_lost", 1, kLong, [](auto&, auto& f, auto&) { f.lose_line_at = 10; }, kIsdnLineLostInData,
     "ERROR : Disconnection while receiving DATA_PC\n"},
    {"download_silence", 1, 5, [](auto&, auto& f, auto&) { f.silent_from = 10; }, kIsdnCapiTimeout,
     "ERROR : CAPI Timeout(ERROR_TIMEOUT_RESP). Return TIMEOUT_CAPI."},
};

class IsdnSessionScenariosTest : public IsdnDbSimSessionTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  IsdnSessionScenariosTest() { SetIsdnAbortFlag(&quit_); }

  std::atomic<bool> quit_{false};
};

TEST_P(IsdnSessionScenariosTest, DataPhaseFault) {
  const Scenario& c = GetParam();
  g_nUpDownSelect = c.up_down;
  g_IsdnSettings.nWaitOthers = kLong;
  g_IsdnSettings.nWaitNegotiation = c.period;
  g_IsdnSettings.nWaitDataTransfer = c.period;
  sim::Bytes upload;
  if (c.up_down == 0) {
    upload = WriteUploadFile();
  } else {
    ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), harness::kUsersOldFile).Complete());
  }
  sim::IsdnLineScript script;
  sim::IsdnDataFaults faults;
  c.script(script, faults, quit_);
  StartExchange(std::move(script), std::move(faults));

  EXPECT_EQ(RunIsdnSession(host_), c.result);
  EXPECT_EQ(g_bDataSuccess.load(), c.result == kIsdnOk);
  harness::ExpectGoldenTranscript(status_.Transcript(), std::string("isdn_") + c.name + ".txt", dir_);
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
  harness::RemoveSideFiles(dir_);
}

INSTANTIATE_TEST_SUITE_P(UpAndDown, IsdnSessionScenariosTest, ::testing::ValuesIn(kScenarios),
                         testcases::NameOf<Scenario>);

}  // namespace isdn_session_scenarios_test
}  // namespace isdn_test
