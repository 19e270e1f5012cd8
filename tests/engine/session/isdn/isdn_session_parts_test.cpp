// The ISDN session's program states, its file names and its transfer-time texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_trace_files.h"
#include "engine/session/isdn/isdn_transfer_time.h"

namespace isdn_session {
namespace isdn_session_parts_test {

TEST(IsdnProgramStatus, NamesAndLines) {
  EXPECT_EQ(ProgramStatusName(kStatusDbInformation), "DB Information");
  EXPECT_EQ(ProgramStatusName(kStatusServiceTerminate), "Terminate_ServiceTerminate");
  EXPECT_EQ(ProgramStatusName(kStatusExit), "Exit");
  EXPECT_EQ(ProgramStatusName(kStatusEnd), "");
  EXPECT_EQ(ProgramStatusName(-1), "");
  EXPECT_EQ(ProgramStatusLine(kStatusFirstFile), "\n\n---------- Program Status : FirstFile ----------\n\n");
  EXPECT_EQ(IsdnServiceCode(0), 0x12);
  EXPECT_EQ(IsdnServiceCode(1), 0x13);
  EXPECT_EQ(IsdnServiceCode(2), 0x12);
}

TEST(IsdnTransferTime, UnitsAboveTheLargestNonZeroOneAreLeftOut) {
  struct Case {
    double seconds;
    const char* amount;
  };
  const Case cases[] = {
      {0.4, ""},
      {7.9, "07 second(s)\n"},
      {65, "01 minute(s) 05 second(s)\n"},
      {3600, " 1 hour(s) 00 minute(s) 00 second(s)\n"},
      {11 * 3600 + 61, "11 hour(s) 01 minute(s) 01 second(s)\n"},
  };
  const std::string head =
      "\n------------------------------------------------\n\n Current time is Fri Dec 18 02:00:00 2026\n"
      "\n------------------------------------------------\n\n-------------------------------------------------\n"
      "\n Total transferring time is ";
  const std::string tail = "\n-------------------------------------------------\n\n";
  for (const Case& c : cases) {
    EXPECT_EQ(TransferTimeText(c.seconds, "Fri Dec 18 02:00:00 2026\n"), head + c.amount + tail) << c.seconds;
  }
  EXPECT_EQ(TransferStartText("Fri Dec 18 02:00:00 2026\n"),
            "\n------------------------------------------------\n\n Up/Down Start time is Fri Dec 18 02:00:00 2026\n"
            "\n------------------------------------------------\n");
}

class IsdnTraceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("isdn_trace_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    SetIsdnStartFolder("", false);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(IsdnTraceFilesTest, FilesGoToTheStartFolderByAbsolutePath) {
  const std::filesystem::path before = std::filesystem::current_path();
  SetIsdnStartFolder(folder_.string(), true);
  const std::string base = IsdnTraceBaseName(9, 5, 7);
  EXPECT_EQ(base, (folder_ / "Trace" / "Remote090507").string());
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "Trace"));
  // The working directory is the process's: the session never changes it.
  EXPECT_EQ(std::filesystem::current_path(), before);

  PacketLog log;
  log.Write("dropped while closed\n");
  ASSERT_TRUE(log.Open(base + ".001"));
  log.Write("Total number of data blocks, that will be transferred : 11\n");
  log.Close();
  std::ifstream in(base + ".001");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Total number of data blocks, that will be transferred : 11\n");
}

TEST_F(IsdnTraceFilesTest, WithoutStartFolderTheFilesGoToTheUsersTemporaryDirectory) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", folder_.c_str(), 1);
  SetIsdnStartFolder("", false);
  EXPECT_EQ(IsdnTraceBaseName(23, 59, 0), (folder_ / "Remote235900").string());
  ::setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(IsdnTraceBaseName(1, 2, 3), "/tmp/Remote010203");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

}  // namespace isdn_session_parts_test
}  // namespace isdn_session
