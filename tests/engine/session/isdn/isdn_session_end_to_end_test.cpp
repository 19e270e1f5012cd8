// dbferry's whole ISDN session against the simulated exchange over the simulated CAPI library:
// CAPI checked, the files opened in the start folder, the call placed, the range downloaded and
// the user's file replaced; and the session's codes when CAPI is missing or the call is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/trace_lines.h"
#include "engine/core/file_write_failure.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "isdn_sim_session_fixture.h"
#include "platform/process_signals.h"

namespace isdn_test {
namespace isdn_session_end_to_end_test {

using ::testing::HasSubstr;
using namespace isdn_session;

constexpr std::uint32_t kBase = kSimZel20Base;
constexpr std::uint32_t kSize = kSimZel20Size;

using IsdnSessionEndToEndTest = IsdnDbSimSessionTest;

TEST_F(IsdnSessionEndToEndTest, DownloadOfARangeWithItsFilesInTheStartFolder) {
  ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), harness::kUsersOldFile).Complete());
  StartExchange({});
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(RunIsdnSession(host_), kIsdnOk);
  EXPECT_TRUE(g_bDataSuccess.load());
  harness::ExpectFileHoldsTheExchangesBlock(db_file_, kBase, kSize);
  // The files are where the technician looks for them, and the working directory is untouched.
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_THAT(TraceFileText(".prt"), HasSubstr("\n DB Up/Downloading  succeeded \n"));
  EXPECT_THAT(TraceFileText(".001"), HasSubstr("Total number of data blocks, that will be transferred : 512\n"));
}

// A download whose file cannot take the data (here the process's file-size limit, as ulimit -f sets
// it) fails as a download: the write's cause and the file it was writing are named, and the
// user's file keeps every byte.
TEST_F(IsdnSessionEndToEndTest, ADownloadWhoseFileCannotBeWrittenNamesTheCause) {
  ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), harness::kUsersOldFile).Complete());
  StartExchange({});
  ASSERT_TRUE(platform::IgnoreFileSizeSignal());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = 64 * 1024;  // the header and some blocks, never the whole range
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);

  const int result = RunIsdnSession(host_);

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(result, kIsdnDbFileOpenFailed);
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_THAT(status_.Lines(), ::testing::Contains(FileWriteFailureLine(db_file_.string() + ".partial", EFBIG)));
  EXPECT_EQ(harness::ReadFile(db_file_), harness::kUsersOldFile);
}

// The session's end clears the call within the line disconnection's wait: with a network that
// ignores the hang-up, one second of it ends the session where the other waits' minute would
// still be waiting.
TEST_F(IsdnSessionEndToEndTest, TheEndClearsTheCallWithinTheLineDisconnectionWait) {
  // Protocol time five times as fast: the minute is 12 s, the second 0.2 s.
  platform::SetProtocolSpeedUp(5);
  g_IsdnSettings.nWaitLineDisconnection = 1;
  g_IsdnSettings.nRetryLineDisconnection = 0;
  g_IsdnSettings.nWaitOthers = 60;
  g_IsdnSettings.nRetryOthers = 10;
  ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), harness::kUsersOldFile).Complete());
  sim::IsdnLineScript script;
  script.network.ignores_hang_up = true;
  // When the PC's last block (its SERVICE_END_INF) reached the exchange.
  std::atomic<std::chrono::steady_clock::rep> last_block{0};
  script.before_block = [&last_block](int, const sim::CapiBytes&) {
    last_block = std::chrono::steady_clock::now().time_since_epoch().count();
  };
  StartExchange(std::move(script));
  ASSERT_EQ(RunIsdnSession(host_), kIsdnOk);
  const std::chrono::steady_clock::time_point service_end{std::chrono::steady_clock::duration(last_block.load())};
  EXPECT_LT(std::chrono::steady_clock::now() - service_end, std::chrono::seconds(6));
  harness::ExpectFileHoldsTheExchangesBlock(db_file_, kBase, kSize);
}

TEST_F(IsdnSessionEndToEndTest, ADownloadOntoAFolderIsRefusedBeforeTheCall) {
  std::filesystem::create_directory(db_file_);
  StartExchange({});
  EXPECT_EQ(RunIsdnSession(host_), kIsdnRefused);
  EXPECT_FALSE(g_bDataSuccess.load());
  const std::vector<std::string> lines = status_.Lines();
  EXPECT_THAT(lines, ::testing::Contains("Selected DB file can't be used (a folder) : " + db_file_.string()));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains("  Checking CAPI ...")));
  EXPECT_TRUE(std::filesystem::is_directory(db_file_));
  EXPECT_FALSE(std::filesystem::exists(db_file_.string() + ".partial"));
  EXPECT_EQ(Exchange().Record().data_phases, 0);
}

TEST_F(IsdnSessionEndToEndTest, UploadThroughANackSilenceAndPacketFail) {
  const sim::Bytes data = WriteUploadFile();
  g_nUpDownSelect = 0;
  sim::IsdnDataFaults faults;
  faults.nack_blocks = {3};
  faults.silent_blocks = {5};
  faults.packet_fail_blocks = {7};
  // Periods of a second: the silent block's resend is the only one even on a slow machine.
  g_IsdnSettings.nWaitDataTransfer = 20;
  StartExchange({}, faults);
  ASSERT_EQ(RunIsdnSession(host_), kIsdnOk);
  EXPECT_TRUE(g_bDataSuccess.load());
  ASSERT_TRUE(Exchange().WaitFor([](const sim::Record& r) { return r.data_phases == 1; }, std::chrono::seconds(5)));
  std::lock_guard lock(record_->lock);
  ASSERT_EQ(record_->uploaded_blocks.size(), 1U);
  EXPECT_EQ(record_->uploaded_blocks[0], data);
  // 512 blocks, three of them sent twice.
  EXPECT_EQ(record_->frames_received, 515);
  EXPECT_THAT(TraceFileText(".prt"), HasSubstr(" NACK received !!\n Retry 1 :\n"));
}

TEST_F(IsdnSessionEndToEndTest, CodesBeforeTheNegotiation) {
  struct Case {
    const char* name;
    sim::CapiNetworkScript network;
    std::string number;
    int result;
    const char* trace_line;  // what the trace file says of it (nullptr: nothing asked)
  };
  sim::CapiNetworkScript missing;
  missing.installed = false;
  sim::CapiNetworkScript refusing;
  refusing.register_error = 0x1008;
  const Case cases[] = {
      // What the library answered, and what it means: Debian's libcapi20 without a controller.
      {"CAPI missing", missing, "0123456789", kIsdnNoCapi,
       "CAPI is not installed : capi20_isinstalled answered 0x1009 (CAPI not installed)"},
      {"registration refused", refusing, "0123456789", kIsdnRegisterFailed, nullptr},
      {"no answer", {}, "999", kIsdnLineLostConnecting, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::IsdnLineScript script;
    script.network = c.network;
    g_strRemoteAddress = c.number;
    StartExchange(script);
    EXPECT_EQ(RunIsdnSession(host_), c.result);
    if (c.trace_line != nullptr) {
      EXPECT_THAT(testfiles::TraceTexts(TraceFilePath()), ::testing::Contains(c.trace_line));
    }
    StopExchange();
  }
}

}  // namespace isdn_session_end_to_end_test
}  // namespace isdn_test
