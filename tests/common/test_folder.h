// The folder of a test's own under the test temporary folder, for the files it makes (its trace
// file, database files, a peer's files). The name holds a prefix, the process id and the test's
// suite and name, with the '/' of parameterised tests' names made '_': one folder, not a path of
// two, so that removing it leaves nothing behind. Removing checks that the folder is gone. Set
// ZEL_KEEP_TEST_FILES to keep the folders for a look after a run.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

namespace testfiles {

// The running test's folder, made afresh (a folder that an earlier run left is emptied).
[[nodiscard]] inline std::filesystem::path MakeTestFolder(std::string_view prefix) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(prefix) + "_" + std::to_string(::getpid());
  if (test != nullptr) name += std::string("_") + test->test_suite_name() + "_" + test->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / name;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

// Removes the folder with everything in it, and checks that nothing of it is left.
inline void RemoveTestFolder(const std::filesystem::path& folder) {
  if (folder.empty() || std::getenv("ZEL_KEEP_TEST_FILES") != nullptr) return;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  EXPECT_FALSE(error) << "removing " << folder << ": " << error.message();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the test's folder is left behind: " << folder;
}

// A test's folder for the lifetime of the object.
class TestFolder {
 public:
  explicit TestFolder(std::string_view prefix) : path_(MakeTestFolder(prefix)) {}
  ~TestFolder() { RemoveTestFolder(path_); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testfiles
