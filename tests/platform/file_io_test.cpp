// The file layer: reads and writes carry on over short transfers and signals and say exactly what
// happened (every byte, the file's end, or the system's error); whole files; new files that never
// open an existing name; and the commit of a side file, which leaves the target as it was
// whenever it fails.
#include "platform/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"

namespace file_io_test {

namespace fs = std::filesystem;
using platform::IoResult;
using platform::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

UniqueFd Open(const fs::path& path, int flags) { return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC)); }

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

struct Pipe {
  Pipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_end.Reset(ends[0]);
    write_end.Reset(ends[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// A handler that does nothing and, without SA_RESTART, makes a blocked read or write return early:
// with the bytes moved so far, or with EINTR when there were none.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) { ++caught_; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  static int Caught() { return caught_.load(); }

 private:
  static inline std::atomic<int> caught_{0};
  struct sigaction previous_ {};
};

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testfiles::MakeTestFolder("file_io"); }
  void TearDown() override { testfiles::RemoveTestFolder(dir_); }

  [[nodiscard]] fs::path Write(const std::string& name, const Bytes& bytes) const {
    testfiles::WriteFileBytes(dir_ / name, bytes);
    return dir_ / name;
  }

  fs::path dir_;
};

TEST_F(FileIoTest, PositionalReadSaysWhetherItGotEveryByteOrMetTheEnd) {
  const Bytes file = Pattern(100);
  const UniqueFd fd = Open(Write("block.bin", file), O_RDONLY);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t count;
    std::size_t got;
    bool ended;
  };
  const Case cases[] = {
      {"inside", 10, 40, 40, false},
      {"up to the end", 60, 40, 40, false},
      {"past the end", 90, 40, 10, true},
      {"at the end", 100, 1, 0, true},
      {"beyond the end", 500, 4, 0, true},
      {"nothing asked", 50, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes into(c.count, 0xEE);
    const IoResult result = platform::ReadAt(fd, c.offset, into);
    EXPECT_EQ(result.bytes, c.got);
    EXPECT_EQ(result.ended, c.ended);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.Complete(), !c.ended);
    EXPECT_EQ(result.Why(), c.ended ? "the file ended early" : "");
    EXPECT_TRUE(std::equal(into.begin(), into.begin() + static_cast<long>(c.got), file.begin() + static_cast<long>(c.offset)));
  }
}

TEST_F(FileIoTest, PositionalWriteLeavesTheRestOfTheFileAndGrowsItWhenNeeded) {
  const fs::path path = Write("block.bin", Pattern(64));
  const UniqueFd fd = Open(path, O_WRONLY);
  const Bytes middle(8, 0xAA);
  const Bytes tail(16, 0xBB);

  const IoResult in_place = platform::WriteAt(fd, 8, middle);
  const IoResult growing = platform::WriteAt(fd, 56, tail);

  EXPECT_TRUE(in_place.Complete());
  EXPECT_EQ(in_place.bytes, 8u);
  EXPECT_TRUE(growing.Complete());
  EXPECT_EQ(growing.bytes, 16u);
  Bytes expected = Pattern(64);
  std::copy(middle.begin(), middle.end(), expected.begin() + 8);
  expected.resize(56);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(testfiles::ReadFileBytes(path), expected);
}

TEST_F(FileIoTest, FailuresGiveTheSystemsErrorAndItsText) {
  const fs::path path = Write("block.bin", Pattern(16));
  const UniqueFd read_only = Open(path, O_RDONLY);
  const UniqueFd write_only = Open(path, O_WRONLY);
  const UniqueFd full = Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full) << "/dev/full is missing";
  const UniqueFd closed;
  Bytes buffer(8);
  struct Case {
    const char* name;
    std::function<IoResult()> run;
    int error;
    const char* why;
  };
  const Case cases[] = {
      {"write to a full disk", [&] { return platform::WriteAt(full, 0, Pattern(4096)); }, ENOSPC, "No space left on device"},
      {"sequential write to a full disk", [&] { return platform::WriteFully(full, Pattern(10)); }, ENOSPC,
       "No space left on device"},
      {"write where only reading is allowed", [&] { return platform::WriteAt(read_only, 0, Pattern(4)); }, EBADF,
       "Bad file descriptor"},
      {"read where only writing is allowed", [&] { return platform::ReadAt(write_only, 0, buffer); }, EBADF,
       "Bad file descriptor"},
      {"read without a file", [&] { return platform::ReadAt(closed, 0, buffer); }, EBADF, "Bad file descriptor"},
      {"sync without a file", [&] { return platform::SyncFile(closed); }, EBADF, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IoResult result = c.run();
    EXPECT_FALSE(result.Complete());
    EXPECT_EQ(result.bytes, 0u);
    EXPECT_FALSE(result.ended);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.Why(), c.why);
  }
  EXPECT_EQ(testfiles::ReadFileBytes(path), Pattern(16)) << "a refused write changes nothing";
}

// A pipe gives what has arrived, in pieces, and a signal cuts a blocked read short: the read goes
// on until it has every byte.
TEST_F(FileIoTest, ShortReadsAndSignalsAreCarriedOverUntilEveryByteHasArrived) {
  const InterruptingSignal signal;
  Pipe pipe;
  const Bytes sent = Pattern(50000);
  Bytes received(sent.size());
  IoResult result;
  std::thread reader([&] { result = platform::ReadFully(pipe.read_end, received); });
  const int caught_before = InterruptingSignal::Caught();
  for (std::size_t at = 0; at < sent.size(); at += 1000) {
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(::write(pipe.write_end.Get(), sent.data() + at, 1000), 1000);
  }
  reader.join();

  EXPECT_GT(InterruptingSignal::Caught(), caught_before);
  EXPECT_TRUE(result.Complete()) << result.Why();
  EXPECT_EQ(result.bytes, sent.size());
  EXPECT_EQ(received, sent);
}

// A signal cuts a blocked write into a full pipe short after part of the bytes: the write goes on
// with the rest.
TEST_F(FileIoTest, ShortWritesAreCarriedOverUntilEveryByteIsWritten) {
  const InterruptingSignal signal;
  Pipe pipe;
  const Bytes sent = Pattern(1 << 20);  // many times what a pipe holds
  IoResult result;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    result = platform::WriteFully(pipe.write_end, sent);
    writing = false;
    pipe.write_end.Reset();  // the reader below reads up to the end of what was written
  });
  Bytes received;
  std::vector<std::uint8_t> piece(4096);
  for (;;) {
    if (writing) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(pipe.read_end.Get(), piece.data(), piece.size());
    if (n <= 0) break;
    received.insert(received.end(), piece.begin(), piece.begin() + n);
  }
  writer.join();

  EXPECT_TRUE(result.Complete()) << result.Why();
  EXPECT_EQ(result.bytes, sent.size());
  EXPECT_EQ(received, sent);
}

TEST_F(FileIoTest, ASequentialReadThatMeetsTheEndSaysHowMuchItGot) {
  Pipe pipe;
  ASSERT_EQ(::write(pipe.write_end.Get(), "abc", 3), 3);
  pipe.write_end.Reset();
  Bytes into(10);

  const IoResult result = platform::ReadFully(pipe.read_end, into);

  EXPECT_EQ(result.bytes, 3u);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.Why(), "the file ended early");
}

TEST_F(FileIoTest, WholeFilesAreWrittenAndReadBack) {
  struct Case {
    const char* name;
    Bytes before;  // empty: no file before
    Bytes bytes;
  };
  const Case cases[] = {
      {"new file", {}, Pattern(70000)},
      {"longer file emptied first", Pattern(1000), BytesOf("short")},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "whole.bin";
    fs::remove(path);
    if (!c.before.empty()) (void)Write("whole.bin", c.before);

    const IoResult written = platform::WriteWholeFile(path.string(), c.bytes);
    const platform::WholeFile read = platform::ReadWholeFile(path.string());

    EXPECT_TRUE(written.Complete()) << written.Why();
    EXPECT_EQ(written.bytes, c.bytes.size());
    EXPECT_EQ(testfiles::ReadFileBytes(path), c.bytes);
    EXPECT_TRUE(read.result.Complete()) << read.result.Why();
    EXPECT_EQ(read.result.bytes, c.bytes.size());
    EXPECT_EQ(read.bytes, c.bytes);
  }
}

TEST_F(FileIoTest, WholeFileFailuresSayWhy) {
  const fs::path missing = dir_ / "none" / "whole.bin";
  const IoResult written = platform::WriteWholeFile(missing.string(), Pattern(8));
  const platform::WholeFile read = platform::ReadWholeFile(missing.string());
  const IoResult full = platform::WriteWholeFile("/dev/full", Pattern(8));

  EXPECT_EQ(written.error, ENOENT);
  EXPECT_EQ(read.result.error, ENOENT);
  EXPECT_EQ(read.result.Why(), "No such file or directory");
  EXPECT_TRUE(read.bytes.empty());
  EXPECT_EQ(full.error, ENOSPC);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileIoTest, NewFilesGetTheirModeExactlyOrLessTheUmask) {
  const mode_t old_umask = ::umask(027);
  const platform::NewFile exact = platform::CreateNewFile((dir_ / "exact").string(), 0664, true);
  const platform::NewFile masked = platform::CreateNewFile((dir_ / "masked").string(), 0664, false);
  ::umask(old_umask);

  ASSERT_TRUE(exact.fd);
  ASSERT_TRUE(masked.fd);
  EXPECT_EQ(exact.path, (dir_ / "exact").string());
  EXPECT_EQ(ModeOf(dir_ / "exact"), 0664u);
  EXPECT_EQ(ModeOf(dir_ / "masked"), 0640u);
  EXPECT_EQ(fs::file_size(dir_ / "exact"), 0u);
}

// A name that exists in any form is refused and left alone: a file, a link to a file, a link to
// nothing (which an open without O_EXCL would create at the link's target).
TEST_F(FileIoTest, ANewFileNeverOpensAnExistingName) {
  const fs::path elsewhere = Write("elsewhere.txt", BytesOf("someone else's file"));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"file", [&](const fs::path& at) { testfiles::WriteFileBytes(at, BytesOf("an earlier file")); }},
      {"link to a file", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
      {"link to nothing", [&](const fs::path& at) { fs::create_symlink(dir_ / "nowhere.txt", at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir_ / "taken";
    fs::remove(at);
    c.plant(at);
    const auto kind = fs::symlink_status(at).type();

    const platform::NewFile made = platform::CreateNewFile(at.string(), 0644, true);

    EXPECT_FALSE(made.fd);
    EXPECT_EQ(made.error, EEXIST);
    EXPECT_TRUE(made.path.empty());
    EXPECT_EQ(fs::symlink_status(at).type(), kind);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
    EXPECT_EQ(testfiles::ReadFileBytes(elsewhere), BytesOf("someone else's file"));
  }
}

TEST_F(FileIoTest, ASideFileTakesTheFirstFreeName) {
  const std::string base = (dir_ / "site.usr.partial").string();
  const platform::NewFile first = platform::CreateSideFile(base, 0644, false);
  const platform::NewFile second = platform::CreateSideFile(base, 0644, false);

  ASSERT_TRUE(first.fd);
  ASSERT_TRUE(second.fd);
  EXPECT_EQ(first.path, base);
  ASSERT_EQ(second.path.size(), base.size() + 7) << second.path;
  EXPECT_EQ(second.path.substr(0, base.size() + 1), base + ".");
  EXPECT_EQ(second.path.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", base.size() + 1), std::string::npos);
}

TEST_F(FileIoTest, CommitPutsTheSideFileInPlaceOfTheTargetWithTheModeGiven) {
  struct Case {
    const char* name;
    bool target_exists;
    std::optional<mode_t> mode;
    mode_t expected_mode;
  };
  const Case cases[] = {
      {"over a private file", true, 0600, 0600},
      {"over a read-only file", true, 0444, 0444},
      {"where there was no file", false, std::nullopt, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / "site.usr";
    const fs::path side = dir_ / "site.usr.partial";
    fs::remove(target);
    if (c.target_exists) (void)Write("site.usr", BytesOf("the old database"));
    (void)Write("site.usr.partial", BytesOf("the new database"));
    fs::permissions(side, fs::perms(0640));

    const IoResult result = platform::CommitSideFile(side.string(), target.string(), c.mode);

    EXPECT_TRUE(result.Complete()) << result.Why();
    EXPECT_EQ(testfiles::ReadFileBytes(target), BytesOf("the new database"));
    EXPECT_EQ(ModeOf(target), c.expected_mode);
    EXPECT_FALSE(fs::exists(side));
  }
}

// Whatever makes a commit fail, the target keeps every byte, and the side file (what there is of
// it) stays for a look.
TEST_F(FileIoTest, AFailedCommitLeavesTheTargetByteIdentical) {
  const Bytes old_database = Pattern(3000);
  fs::create_directory(dir_ / "other");
  struct Case {
    const char* name;
    fs::path side;
    std::function<void(const fs::path&)> make;
    int error;
  };
  const Case cases[] = {
      {"no side file", dir_ / "site.usr.partial", [](const fs::path&) {}, ENOENT},
      {"a link in the side file's place", dir_ / "site.usr.partial",
       [&](const fs::path& at) {
         testfiles::WriteFileBytes(dir_ / "elsewhere.bin", BytesOf("someone else's file"));
         fs::create_symlink(dir_ / "elsewhere.bin", at);
       },
       ELOOP},
      {"a folder in the side file's place", dir_ / "site.usr.partial", [](const fs::path& at) { fs::create_directory(at); },
       EISDIR},
      {"side file in another folder", dir_ / "other" / "site.usr.partial",
       [](const fs::path& at) { testfiles::WriteFileBytes(at, BytesOf("the new database")); }, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = Write("site.usr", old_database);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    c.make(c.side);
    const auto side_kind = fs::symlink_status(c.side).type();

    const IoResult result = platform::CommitSideFile(c.side.string(), target.string(), 0600);

    EXPECT_FALSE(result.Complete());
    EXPECT_EQ(result.error, c.error) << result.Why();
    EXPECT_EQ(testfiles::ReadFileBytes(target), old_database);
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(fs::symlink_status(c.side).type(), side_kind);
    std::error_code ignored;
    fs::remove(c.side, ignored);
  }
  EXPECT_EQ(testfiles::ReadFileBytes(dir_ / "elsewhere.bin"), BytesOf("someone else's file"));
}

// Links in the last part of a path are followed one after another to the file they lead to,
// whether it exists or not; a relative target is taken from its link's folder.
TEST_F(FileIoTest, FollowingLinksLeadsToTheFileTheyNameWithoutTouchingIt) {
  fs::create_directory(dir_ / "db");
  (void)Write("db/site.usr", BytesOf("the database"));
  fs::create_symlink(dir_ / "db" / "site.usr", dir_ / "absolute.usr");
  fs::create_symlink("db/site.usr", dir_ / "relative.usr");
  fs::create_symlink("relative.usr", dir_ / "chain.usr");
  fs::create_symlink("../chain.usr", dir_ / "db" / "up_and_back.usr");
  fs::create_symlink("missing.usr", dir_ / "dangling.usr");
  fs::create_symlink("loop_b.usr", dir_ / "loop_a.usr");
  fs::create_symlink("loop_a.usr", dir_ / "loop_b.usr");
  const std::string d = dir_.string() + "/";
  struct Case {
    const char* name;
    std::string path;
    std::string followed;  // compared as the same file, or by name when it does not exist
    int error;
  };
  const Case cases[] = {
      {"a file", d + "db/site.usr", d + "db/site.usr", 0},
      {"no file", d + "none.usr", d + "none.usr", 0},
      {"a link by its absolute name", d + "absolute.usr", d + "db/site.usr", 0},
      {"a relative link", d + "relative.usr", d + "db/site.usr", 0},
      {"a chain of links", d + "chain.usr", d + "db/site.usr", 0},
      {"a relative link into the folder above", d + "db/up_and_back.usr", d + "db/site.usr", 0},
      {"a link to no file", d + "dangling.usr", d + "missing.usr", 0},
      {"a loop", d + "loop_a.usr", "", ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::LinkTarget target = platform::FollowLinks(c.path);
    EXPECT_EQ(target.error, c.error);
    if (c.followed.empty()) {
      EXPECT_TRUE(target.path.empty()) << target.path;
    } else if (fs::exists(c.followed)) {
      EXPECT_TRUE(fs::equivalent(target.path, c.followed)) << target.path;
      EXPECT_FALSE(fs::is_symlink(target.path)) << target.path;
    } else {
      EXPECT_EQ(fs::weakly_canonical(target.path), fs::weakly_canonical(c.followed)) << target.path;
    }
  }
  EXPECT_EQ(testfiles::ReadFileBytes(dir_ / "db" / "site.usr"), BytesOf("the database"));
  EXPECT_FALSE(fs::exists(dir_ / "missing.usr"));
}

// Only what a download's side files are (regular files of this user named "<base>" or
// "<base>.xxxxxx") goes, by name; a link goes nowhere near its target, and every other name,
// folder and other user's file stays.
TEST_F(FileIoTest, OlderSideFilesAreRemovedByNameAndNothingElse) {
  const std::string base = (dir_ / "site.usr.partial").string();
  const std::string keep = base + ".newest";
  (void)Write("site.usr.partial.newest", BytesOf("the newest partial data"));
  (void)Write("precious.usr", BytesOf("a database the links lead to"));
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const auto file = [](const fs::path& at) { testfiles::WriteFileBytes(at, BytesOf("partial data")); };
  const auto link = [this](const fs::path& at) { fs::create_symlink(dir_ / "precious.usr", at); };
  const auto folder = [](const fs::path& at) { fs::create_directory(at); };
  const auto others = [](const fs::path& at) {
    testfiles::WriteFileBytes(at, BytesOf("another user's partial data"));
    ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 1, ::getegid()), 0);
  };
  const std::vector<std::pair<std::string, Case>> cases = {
      {"site.usr.partial", {"the first side file", file, true}},
      {"site.usr.partial.k3x9qa", {"a side file with a suffix", file, true}},
      {"site.usr.partial.000000", {"a side file with digits", file, true}},
      {"site.usr.partial.abc12z", {"a link with a side file's name", link, false}},
      {"site.usr.partial.q1w2e3", {"a folder with a side file's name", folder, false}},
      {"site.usr.partial.abcdef.old", {"a longer name", file, false}},
      {"site.usr.partial.abcde", {"a shorter suffix", file, false}},
      {"site.usr.partial.ABCDEF", {"capitals", file, false}},
      {"site.usr.partial-abcdef", {"no dot", file, false}},
      {"site.usr.partia", {"a shorter name", file, false}},
      {"other.usr.partial", {"another target's side file", file, false}},
      {"xsite.usr.partial", {"a name that ends like it", file, false}},
      {"site.usr", {"the target itself", file, false}},
  };
  const bool may_chown = ::geteuid() == 0;
  std::vector<std::string> expected;
  for (const auto& [name, c] : cases) c.make(dir_ / name);
  if (may_chown) others(dir_ / "site.usr.partial.zz99zz");
  for (const auto& [name, c] : cases) {
    if (c.removed) expected.push_back((dir_ / name).string());
  }

  std::vector<std::string> removed = platform::RemoveOlderSideFiles(base, keep);

  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const auto& [name, c] : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir_ / name)), !c.removed) << c.name;
  }
  if (may_chown) {
    EXPECT_TRUE(fs::exists(dir_ / "site.usr.partial.zz99zz")) << "another user's file";
  } else {
    std::cout << "[ SKIPPED ] another user's file: only root can give a file to another user\n";
  }
  EXPECT_EQ(testfiles::ReadFileBytes(keep), BytesOf("the newest partial data"));
  EXPECT_EQ(testfiles::ReadFileBytes(dir_ / "precious.usr"), BytesOf("a database the links lead to"));
  EXPECT_TRUE(fs::is_directory(dir_ / "site.usr.partial.q1w2e3"));
}

TEST(FolderOfTest, GivesTheFolderOfAPath) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"/home/tech/site.usr", "/home/tech"}, {"/site.usr", "/"}, {"site.usr", "."}, {"db/site.usr", "db"}};
  for (const Case& c : cases) EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
}

}  // namespace file_io_test
