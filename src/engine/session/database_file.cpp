#include "engine/session/database_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/syscall.h"
#include "platform/unique_fd.h"

DatabaseFile::DatabaseFile(std::string user_path, bool download)
    : user_path_(std::move(user_path)),
      working_path_(download ? user_path_ + kPartialDownloadSuffix : user_path_),
      download_(download) {}

bool DatabaseFile::Commit() {
  if (!download_) return true;
  return std::rename(working_path_.c_str(), user_path_.c_str()) == 0;
}

std::optional<std::string> ReadFileExchangeVersion(const std::string& path) {
  constexpr off_t kOffset = 16;
  constexpr std::size_t kLength = 16;
  const platform::UniqueFd file(platform::RetryAfterSignal([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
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
