// Opening a file the user chose: only a regular file is kept, the open never waits, and every
// refusal says why in words a status line can carry.
#include "platform/user_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/named_pipe.h"

namespace user_file_test {

namespace fs = std::filesystem;

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "user_file_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(UserFileTest, ARegularFileOpensWithItsSize) {
  const std::string path = (dir_ / "site.usr").string();
  std::ofstream(path) << "twelve bytes";
  for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
    const platform::UserFile file = platform::OpenUserFile(path, flags);
    ASSERT_TRUE(file.fd) << flags;
    EXPECT_EQ(file.size, 12);
    EXPECT_EQ(file.error, 0);
    EXPECT_TRUE(file.why_not.empty());
    EXPECT_NE(::fcntl(file.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST_F(UserFileTest, AnythingElseIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::string path;
    int flags;
    int error;
    const char* why_not;
  };
  fs::create_directory(dir_ / "folder");
  const Case cases[] = {
      {"missing", (dir_ / "missing.usr").string(), O_RDONLY, ENOENT, "No such file or directory"},
      {"in a missing folder", (dir_ / "none" / "site.usr").string(), O_WRONLY, ENOENT, "No such file or directory"},
      {"folder to read", (dir_ / "folder").string(), O_RDONLY, 0, "a folder"},
      {"folder to write", (dir_ / "folder").string(), O_WRONLY, EISDIR, "a folder"},
      {"device", "/dev/null", O_RDONLY, 0, "a device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::UserFile file = platform::OpenUserFile(c.path, c.flags);
    EXPECT_FALSE(file.fd);
    EXPECT_EQ(file.error, c.error);
    EXPECT_EQ(file.why_not, c.why_not);
  }
}

TEST_F(UserFileTest, ANamedPipeIsRefusedWithoutWaitingForItsOtherEnd) {
  const support::NamedPipe pipe((dir_ / "pipe.usr").string());
  for (const int flags : {O_RDONLY, O_WRONLY}) {
    SCOPED_TRACE(flags);
    std::optional<platform::UserFile> file;
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { file = platform::OpenUserFile(pipe.Path(), flags); }));
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->fd);
    EXPECT_EQ(file->why_not, "a named pipe");
  }
}

}  // namespace user_file_test
