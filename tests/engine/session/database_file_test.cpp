// The session's database file: a download builds a fresh side file ("<file>.partial" when that
// name is free) and only Commit() puts it in place of the user's file; an upload works on the
// user's file itself. And the exchange version text read from a file's header.
#include "engine/session/database_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/case_name.h"
#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "engine/core/db_file_header.h"
#include "engine/session/database_session.h"
#include "session_harness.h"

namespace database_file_test {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) { return testfiles::ReadFileText(path); }

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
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

// A failed download's side file goes only when it holds no more than the header: data that did
// arrive is kept, and an upload has no side file to lose.
TEST_F(DatabaseFileTest, OnlyASideFileWithoutDataIsDiscarded) {
  constexpr std::uint64_t kHeader = 8;
  struct Case {
    const char* name;
    bool download;
    std::string content;  // written into the working file
    bool discarded;
  };
  const Case cases[] = {
      {"header only", true, "HEADER!!", true},
      {"empty", true, "", true},
      {"header and data", true, "HEADER!!data", false},
      {"upload", false, "HEADER!!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(user_, "the user's previous database");
    DatabaseFile file(user_.string(), c.download);
    if (c.download) {
      ASSERT_TRUE(file.CreateSideFile());
      WriteText(file.WorkingPath(), c.content);
    }
    const std::string working = file.WorkingPath();

    EXPECT_EQ(file.DiscardSideFileWithoutData(kHeader), c.discarded);

    EXPECT_EQ(fs::exists(working), !c.discarded);
    EXPECT_EQ(file.HasSideFile(), c.download && !c.discarded);
    EXPECT_EQ(ReadText(user_), "the user's previous database");
    if (c.download && !c.discarded) fs::remove(working);
  }
}

TEST_F(DatabaseFileTest, DownloadWorksInASideFileThatCommitMovesOverTheUsersFile) {
  WriteText(user_, "the user's previous database");
  DatabaseFile file(user_.string(), true);

  EXPECT_TRUE(file.IsDownload());
  EXPECT_EQ(file.UserPath(), user_.string());
  EXPECT_FALSE(file.HasSideFile());
  ASSERT_TRUE(file.CreateSideFile());
  EXPECT_TRUE(file.HasSideFile());
  EXPECT_EQ(file.WorkingPath(), user_.string() + ".partial");
  EXPECT_EQ(ReadText(file.WorkingPath()), "") << "made new and empty";

  WriteText(file.WorkingPath(), "the new database");
  EXPECT_EQ(ReadText(user_), "the user's previous database") << "untouched until the commit";

  EXPECT_TRUE(file.Commit());

  EXPECT_EQ(ReadText(user_), "the new database");
  EXPECT_FALSE(fs::exists(file.WorkingPath()));
}

TEST_F(DatabaseFileTest, DownloadCommitCreatesTheUsersFileWhenThereWasNone) {
  DatabaseFile file(user_.string(), true);
  ASSERT_TRUE(file.CreateSideFile());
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

struct PlantedCase {
  const char* name;
  void (*plant)(const fs::path& at, const fs::path& elsewhere);
};

class TakenSideFileName : public DatabaseFileTest, public ::testing::WithParamInterface<PlantedCase> {};

// Whatever waits at "<file>.partial" (a link planted there, or the side file of an earlier failed
// download) is left as it is: the download makes a fresh file under another name.
TEST_P(TakenSideFileName, IsNeverOpenedAndAFreshFileIsMadeInstead) {
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  const fs::path planted = user_.string() + ".partial";
  WriteText(elsewhere, "someone else's file");
  WriteText(user_, "the user's previous database");
  GetParam().plant(planted, elsewhere);
  const auto planted_status = fs::symlink_status(planted).type();
  const std::string planted_text = fs::is_symlink(planted) ? fs::read_symlink(planted).string() : ReadText(planted);
  DatabaseFile file(user_.string(), true);

  ASSERT_TRUE(file.CreateSideFile());

  EXPECT_NE(file.WorkingPath(), planted.string());
  EXPECT_EQ(fs::path(file.WorkingPath()).parent_path(), dir_) << "in the user's file's folder";
  EXPECT_EQ(file.WorkingPath().rfind(planted.string(), 0), 0u) << file.WorkingPath();
  EXPECT_EQ(fs::symlink_status(file.WorkingPath()).type(), fs::file_type::regular);
  WriteText(file.WorkingPath(), "the new database");
  ASSERT_TRUE(file.Commit());

  EXPECT_EQ(fs::symlink_status(user_).type(), fs::file_type::regular) << "the user's file is no link";
  EXPECT_EQ(ReadText(user_), "the new database");
  EXPECT_EQ(ReadText(elsewhere), "someone else's file");
  EXPECT_FALSE(fs::exists(elsewhere.string() + ".missing"));
  EXPECT_EQ(fs::symlink_status(planted).type(), planted_status);
  EXPECT_EQ(fs::is_symlink(planted) ? fs::read_symlink(planted).string() : ReadText(planted), planted_text);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, TakenSideFileName,
    ::testing::Values(
        PlantedCase{"link to another file",
                    [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }},
        PlantedCase{"link to no file",
                    [](const fs::path& at, const fs::path& elsewhere) {
                      fs::create_symlink(elsewhere.string() + ".missing", at);
                    }},
        PlantedCase{"earlier side file",
                    [](const fs::path& at, const fs::path&) { WriteText(at, "an earlier partial download"); }}),
    testcases::NameOf<PlantedCase>);

// A download onto a symbolic link ends in the file the link leads to: the link stays a link, with
// the same target, and leads to the new database; the side file is made beside that file, so the
// commit is a rename within its folder. A failed download touches neither.
TEST_F(DatabaseFileTest, DownloadOntoALinkEndsInTheFileTheLinkLeadsTo) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name (in the test folder), target
    std::string target;                                       // relative to the test folder
    bool target_exists;
  };
  const Case cases[] = {
      {"to a file beside it", {{"site.usr", "real.usr"}}, "real.usr", true},
      {"to a file in another folder", {{"site.usr", "elsewhere/real.usr"}}, "elsewhere/real.usr", true},
      {"by an absolute name", {{"site.usr", (dir_ / "elsewhere" / "real.usr").string()}}, "elsewhere/real.usr", true},
      {"a chain of links", {{"site.usr", "middle.usr"}, {"middle.usr", "elsewhere/real.usr"}}, "elsewhere/real.usr", true},
      {"to no file", {{"site.usr", "elsewhere/real.usr"}}, "elsewhere/real.usr", false},
  };
  for (const bool succeeds : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (succeeds ? ", committed" : ", failed"));
      fs::remove_all(dir_);
      fs::create_directories(dir_ / "elsewhere");
      const fs::path target = dir_ / c.target;
      if (c.target_exists) WriteText(target, "the user's previous database");
      for (const auto& [link, to] : c.links) fs::create_symlink(to, dir_ / link);
      DatabaseFile file(user_.string(), true);

      ASSERT_TRUE(file.CreateSideFile());
      EXPECT_EQ(fs::path(file.WorkingPath()).parent_path(), target.parent_path()) << "beside the target";
      EXPECT_EQ(fs::symlink_status(file.WorkingPath()).type(), fs::file_type::regular);
      WriteText(file.WorkingPath(), "the new database");
      if (succeeds) {
        ASSERT_TRUE(file.Commit()) << file.Error();
      }

      for (const auto& [link, to] : c.links) {
        ASSERT_TRUE(fs::is_symlink(dir_ / link)) << link << " stays a link";
        EXPECT_EQ(fs::read_symlink(dir_ / link).string(), to);
      }
      if (succeeds) {
        EXPECT_EQ(ReadText(user_), "the new database") << "the link leads to the new database";
        EXPECT_FALSE(fs::exists(file.WorkingPath()));
      } else {
        EXPECT_EQ(fs::exists(target), c.target_exists);
        if (c.target_exists) {
          EXPECT_EQ(ReadText(target), "the user's previous database");
        }
      }
      EXPECT_EQ(fs::symlink_status(target).type(), c.target_exists || succeeds ? fs::file_type::regular : fs::file_type::not_found);
    }
  }
}

TEST_F(DatabaseFileTest, ALoopOfLinksTakesNoDownload) {
  fs::create_symlink("other.usr", user_);
  fs::create_symlink("site.usr", dir_ / "other.usr");
  DatabaseFile file(user_.string(), true);

  EXPECT_EQ(file.Error(), ELOOP);
  EXPECT_FALSE(file.CreateSideFile());
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// Each failed download that keeps partial data leaves that side file alone beside its target,
// however many failed before it, and says what it removed; files that only look alike stay.
TEST_F(DatabaseFileTest, FailedDownloadsInARowKeepOnlyTheNewestSideFile) {
  harness::StatusRecorder status;
  SetStatusLineListener(&status);
  fs::create_directory(dir_ / "elsewhere");
  WriteText(dir_ / "elsewhere" / "real.usr", "the user's previous database");
  fs::create_symlink("elsewhere/real.usr", user_);
  WriteText(dir_ / "elsewhere" / "real.usr.partial.keep", "a file the technician named");
  WriteText(dir_ / "elsewhere" / "other.usr.partial", "another database's partial data");
  WriteText(dir_ / "site.usr.partial.abcdef", "beside the link, not the target");
  const std::string header_and_data(kDbHeaderSize + 100, 'd');
  std::string previous;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    SCOPED_TRACE(attempt);
    status.Clear();
    DatabaseFile file(user_.string(), true);
    ASSERT_TRUE(file.CreateSideFile());
    WriteText(file.WorkingPath(), header_and_data);

    FinishDatabaseFile(file);

    std::vector<std::string> side_files;
    for (const auto& entry : fs::directory_iterator(dir_ / "elsewhere")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("real.usr.partial", 0) == 0 && name != "real.usr.partial.keep") side_files.push_back(entry.path().string());
    }
    EXPECT_EQ(side_files, std::vector<std::string>{file.WorkingPath()});
    const std::vector<std::string> lines = status.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DB file was not replaced : partial data was kept in " + file.WorkingPath()),
              lines.end());
    if (!previous.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Older partial data was removed : " + previous), lines.end());
    }
    previous = file.WorkingPath();
  }
  SetStatusLineListener(nullptr);
  EXPECT_EQ(ReadText(user_), "the user's previous database");
  EXPECT_EQ(ReadText(dir_ / "elsewhere" / "real.usr.partial.keep"), "a file the technician named");
  EXPECT_EQ(ReadText(dir_ / "elsewhere" / "other.usr.partial"), "another database's partial data");
  EXPECT_EQ(ReadText(dir_ / "site.usr.partial.abcdef"), "beside the link, not the target");
}

// A failed download that kept nothing (its side file held no more than the header) removes no
// earlier partial data: that is still the newest there is.
TEST_F(DatabaseFileTest, AFailedDownloadWithoutDataKeepsTheEarlierPartialData) {
  WriteText(user_.string() + ".partial", "an earlier download's partial data");
  DatabaseFile file(user_.string(), true);
  ASSERT_TRUE(file.CreateSideFile());
  WriteText(file.WorkingPath(), std::string(kDbHeaderSize, 'h'));

  FinishDatabaseFile(file);

  EXPECT_FALSE(fs::exists(file.WorkingPath()));
  EXPECT_EQ(ReadText(user_.string() + ".partial"), "an earlier download's partial data");
}

TEST_F(DatabaseFileTest, SideFileNamesAreFreshForEachDownload) {
  DatabaseFile first(user_.string(), true);
  DatabaseFile second(user_.string(), true);
  ASSERT_TRUE(first.CreateSideFile());
  ASSERT_TRUE(second.CreateSideFile());
  EXPECT_NE(first.WorkingPath(), second.WorkingPath());
  const std::string kept = first.WorkingPath();
  ASSERT_TRUE(first.CreateSideFile()) << "a second call keeps the file made";
  EXPECT_EQ(first.WorkingPath(), kept);
}

// The umask of the process while a test runs; the earlier one afterwards.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

struct ModeCase {
  const char* name;
  mode_t mode;
};

class UsersFileMode : public DatabaseFileTest, public ::testing::WithParamInterface<ModeCase> {};

// The replaced database keeps the permissions of the file it replaces: a private database stays
// private, whatever the umask.
TEST_P(UsersFileMode, IsKeptByTheCommittedDownload) {
  const mode_t mode = GetParam().mode;
  const ScopedUmask umask(022);
  WriteText(user_, "the user's previous database");
  ASSERT_EQ(::chmod(user_.c_str(), mode), 0);
  DatabaseFile file(user_.string(), true);

  ASSERT_TRUE(file.CreateSideFile());
  EXPECT_EQ(ModeOf(file.WorkingPath()), mode | 0600) << "from the start; its owner writes it";
  WriteText(file.WorkingPath(), "the new database");
  ASSERT_TRUE(file.Commit());

  EXPECT_EQ(ModeOf(user_), mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, UsersFileMode,
                         ::testing::Values(ModeCase{"private", 0600}, ModeCase{"group_reads", 0640},
                                           ModeCase{"group_writes", 0664}, ModeCase{"read_only", 0400}),
                         testcases::NameOf<ModeCase>);

TEST_F(DatabaseFileTest, WithoutAUsersFileTheSideFileHasANewFilesMode) {
  const ScopedUmask umask(022);
  DatabaseFile file(user_.string(), true);
  ASSERT_TRUE(file.CreateSideFile());
  EXPECT_EQ(ModeOf(file.WorkingPath()), 0644u);
}

// A side file that went away before the commit (removed by hand, or its folder's clean-up) moves
// nothing: the user's file keeps every byte.
TEST_F(DatabaseFileTest, CommitWithoutItsSideFileFailsAndLeavesTheUsersFile) {
  WriteText(user_, "the user's previous database");
  DatabaseFile file(user_.string(), true);
  ASSERT_TRUE(file.CreateSideFile());
  fs::remove(file.WorkingPath());

  EXPECT_FALSE(file.Commit());

  EXPECT_FALSE(file.Committed());
  EXPECT_EQ(ReadText(user_), "the user's previous database");
}

TEST_F(DatabaseFileTest, SideFileCannotBeMadeInAMissingFolderNorForAnUpload) {
  DatabaseFile nowhere((dir_ / "missing" / "site.usr").string(), true);
  EXPECT_FALSE(nowhere.CreateSideFile());
  EXPECT_FALSE(nowhere.HasSideFile());
  EXPECT_FALSE(nowhere.Commit());

  DatabaseFile upload(user_.string(), false);
  EXPECT_FALSE(upload.CreateSideFile());
  EXPECT_FALSE(upload.HasSideFile());
  EXPECT_EQ(upload.WorkingPath(), user_.string());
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

}  // namespace database_file_test
