// dbferry's whole ISDN session against the simulated exchange over the simulated CAPI library:
// CAPI checked, the files opened in the start folder, the call placed, the range downloaded and
// the user's file replaced; and the session's codes when CAPI is missing or the call is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/core/db_file_header.h"
#include "engine/session/isdn/isdn_db_session.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "isdn_sim_session_fixture.h"
#include "platform/profile_keys.h"

namespace {

using ::testing::HasSubstr;
using namespace isdn_session;

// A ZEL-20 (V2 '6', V3 '6'): its range is one block of 0x80000 bytes at 0x01000000.
constexpr std::uint32_t kBase = 0x01000000;
constexpr std::uint32_t kSize = 0x80000;

class IsdnSessionEndToEndTest : public isdn_test::IsdnSimSessionFixture {
 protected:
  IsdnSessionEndToEndTest() : IsdnSimSessionFixture(platform::kDbferryVariant, "isdn_session_e2e") {
    profile_.Write(settings::kSystemType, 3);
    version_ = "QT66P-A1.00";
    g_nResetCheck = 0;
    g_nUpDownSelect = 1;
    db_file_ = dir_ / "site.usr";
    g_strDBFilePath = db_file_.string();
  }

  std::filesystem::path db_file_;
};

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

TEST_F(IsdnSessionEndToEndTest, UploadThroughANackSilenceAndPacketFail) {
  CDBFileHeader header(db_file_.string());
  ASSERT_TRUE(header.WriteHeader(kProgramVersionText, "QT66P-A1.00", kBase, kSize));
  const sim::Bytes data = harness::ExchangeBlock(kBase, kSize);
  {
    const platform::UniqueFd file = platform::OpenForAppend(db_file_.string());
    ASSERT_TRUE(platform::WriteFully(file, data).Complete());
  }
  g_nUpDownSelect = 0;
  sim::IsdnDataFaults faults;
  faults.nack_blocks = {3};
  faults.silent_blocks = {5};
  faults.packet_fail_blocks = {7};
  StartExchange({}, faults);
  ASSERT_EQ(RunIsdnSession(host_), kIsdnOk);
  EXPECT_TRUE(g_bDataSuccess.load());
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.data_phases == 1; }, std::chrono::seconds(5)));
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
  };
  sim::CapiNetworkScript missing;
  missing.installed = false;
  sim::CapiNetworkScript refusing;
  refusing.register_error = 0x1008;
  const Case cases[] = {
      {"CAPI missing", missing, "0123456789", kIsdnNoCapi},
      {"registration refused", refusing, "0123456789", kIsdnRegisterFailed},
      {"no answer", {}, "999", kIsdnLineLostConnecting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::IsdnLineScript script;
    script.network = c.network;
    g_strRemoteAddress = c.number;
    StartExchange(script);
    EXPECT_EQ(RunIsdnSession(host_), c.result);
    exchange_.reset();
    isdn::ResetCapiLayer();
    isdn::InstallCapi(nullptr);
  }
}

}  // namespace
