// The session's database file: a download builds "<file>.partial" and only Commit() puts it in
// place of the user's file; an upload works on the user's file itself. And the exchange version
// text read from a file's header.
#include "engine/session/database_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/test_folder.h"
#include "session_harness.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("database_file");
    user_ = dir_ / "site.usr";
  }
  void TearDown() override { testfiles::RemoveTestFolder(dir_); }

  fs::path dir_;
  fs::path user_;
};

TEST_F(DatabaseFileTest, DownloadWorksInASideFileThatCommitMovesOverTheUsersFile) {
  WriteText(user_, "the user's previous database");
  DatabaseFile file(user_.string(), true);

  EXPECT_TRUE(file.IsDownload());
  EXPECT_EQ(file.UserPath(), user_.string());
  EXPECT_EQ(file.WorkingPath(), user_.string() + ".partial");

  WriteText(file.WorkingPath(), "the new database");
  EXPECT_EQ(ReadText(user_), "the user's previous database") << "untouched until the commit";

  EXPECT_TRUE(file.Commit());

  EXPECT_EQ(ReadText(user_), "the new database");
  EXPECT_FALSE(fs::exists(file.WorkingPath()));
}

TEST_F(DatabaseFileTest, DownloadCommitCreatesTheUsersFileWhenThereWasNone) {
  DatabaseFile file(user_.string(), true);
  WriteText(file.WorkingPath(), "the new database");

  EXPECT_TRUE(file.Commit());

  EXPECT_EQ(ReadText(user_), "the new database");
  EXPECT_FALSE(fs::exists(file.WorkingPath()));
}

TEST_F(DatabaseFileTest, DownloadWithoutASideFileCannotCommitAndLeavesTheUsersFile) {
  WriteText(user_, "the user's previous database");
  DatabaseFile file(user_.string(), true);

  EXPECT_FALSE(file.Commit());

  EXPECT_EQ(ReadText(user_), "the user's previous database");
}

TEST_F(DatabaseFileTest, UploadWorksOnTheUsersFileAndCommitLeavesItAlone) {
  WriteText(user_, "the database to upload");
  DatabaseFile file(user_.string(), false);

  EXPECT_FALSE(file.IsDownload());
  EXPECT_EQ(file.WorkingPath(), user_.string());
  EXPECT_EQ(file.UserPath(), user_.string());

  EXPECT_TRUE(file.Commit());

  EXPECT_EQ(ReadText(user_), "the database to upload");
  EXPECT_FALSE(fs::exists(user_.string() + ".partial"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(DatabaseFileTest, ExchangeVersionIsTheSixteenBytesAtOffsetSixteen) {
  struct Case {
    const char* name;
    std::string bytes;  // the file
    std::optional<std::string> version;
  };
  const std::string program(16, 'p');
  const std::string rest(16, 'r');
  const std::vector<Case> cases = {
      {"NUL padded", program + std::string("QT30P-A1.00\0\0\0\0\0", 16) + rest, "QT30P-A1.00"},
      {"all sixteen used", program + "QT30P-A1.00.2345" + rest, "QT30P-A1.00.2345"},
      {"text stops at the first NUL", program + std::string("QT3\0P-A1.00\0\0\0\0\0", 16) + rest, "QT3"},
      {"all NUL", program + std::string(16, '\0') + rest, ""},
      {"exactly 32 bytes", program + "QT90P-B1.00zzzzz", "QT90P-B1.00zzzzz"},
      {"31 bytes", program + "QT90P-B1.00zzzz", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "header.usr";
    WriteText(path, c.bytes);
    EXPECT_EQ(ReadFileExchangeVersion(path.string()), c.version);
  }
}

TEST_F(DatabaseFileTest, ExchangeVersionOfAWrittenDatabaseFile) {
  harness::WriteDatabaseFile(user_, "QT62P-C1.08", 64);
  EXPECT_EQ(ReadFileExchangeVersion(user_.string()), "QT62P-C1.08");
}

TEST_F(DatabaseFileTest, MissingFileHasNoExchangeVersion) {
  EXPECT_EQ(ReadFileExchangeVersion((dir_ / "missing.usr").string()), std::nullopt);
  EXPECT_EQ(ReadFileExchangeVersion(dir_.string()), std::nullopt) << "a folder is no database file";
}

}  // namespace
