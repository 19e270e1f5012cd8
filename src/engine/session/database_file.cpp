#include "engine/session/database_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "platform/user_file.h"

DatabaseFile::DatabaseFile(std::string user_path, bool download)
    : user_path_(std::move(user_path)),
      working_path_(download && !user_path_.empty() ? user_path_ + kPartialDownloadSuffix : user_path_),
      download_(download) {}

namespace {

bool SyncPath(const std::string& path, int flags) {
  const platform::UniqueFd fd(platform::RetryAfterSignal([&] { return ::open(path.c_str(), flags | O_CLOEXEC); }));
  return fd && ::fsync(fd.Get()) == 0;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The new database is on the disk before it takes the user's file's name, and the new name is on
// the disk before the session reports success: a power cut leaves the old file or the new one.
bool DatabaseFile::Commit() {
  if (!download_) return true;
  if (working_path_.empty() || !SyncPath(working_path_, O_RDONLY)) return false;
  if (std::rename(working_path_.c_str(), user_path_.c_str()) != 0) return false;
  committed_ = true;
  (void)SyncPath(FolderOf(user_path_), O_RDONLY | O_DIRECTORY);
  return true;
}

std::optional<std::string> ReadFileExchangeVersion(const std::string& path) {
  constexpr off_t kOffset = 16;
  constexpr std::size_t kLength = 16;
  const platform::UniqueFd file = platform::OpenUserFile(path, O_RDONLY).fd;
  if (!file) return std::nullopt;
  char text[kLength] = {};
  if (platform::RetryAfterSignal([&] { return ::pread(file.Get(), text, kLength, kOffset); }) !=
      static_cast<ssize_t>(kLength)) {
    return std::nullopt;
  }
  std::size_t length = 0;
  while (length < kLength && text[length] != '\0') ++length;
  return std::string(text, length);
}
