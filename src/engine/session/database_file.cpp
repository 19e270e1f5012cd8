#include "engine/session/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "platform/user_file.h"

DatabaseFile::DatabaseFile(std::string user_path, bool download)
    : user_path_(std::move(user_path)), working_path_(download ? std::string() : user_path_), download_(download) {}

namespace {

// Names tried after "<file>.partial" before the download gives up: each is random, so a taken one
// is another's file, not a race this program can lose forever.
constexpr int kSideNameAttempts = 100;

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(".");
  for (int i = 0; i < 6; ++i) suffix.push_back(kLetters[pick(generator)]);
  return suffix;
}

// The permissions of the user's file, when there is one.
std::optional<mode_t> UserFileMode(const std::string& user_path) {
  struct stat info {};
  if (::stat(user_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & 0777;
}

}  // namespace

bool DatabaseFile::CreateSideFile() {
  if (!download_ || user_path_.empty()) return false;
  if (!working_path_.empty()) return true;
  // The side file gets the user's file's permissions, and its owner may read and write it while
  // the download fills it; without a user's file, a new file's mode (0666 less the umask's bits).
  final_mode_ = UserFileMode(user_path_);
  const mode_t mode = final_mode_ ? *final_mode_ | S_IRUSR | S_IWUSR : 0666;
  const std::string base = user_path_ + kPartialDownloadSuffix;
  for (int attempt = 0; attempt <= kSideNameAttempts; ++attempt) {
    const std::string candidate = attempt == 0 ? base : base + RandomSuffix();
    // O_EXCL: a name that exists in any form, a link included, is refused, never opened.
    const platform::UniqueFd fd(platform::RetryAfterSignal([&] {
      return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }));
    if (!fd) {
      if (errno == EEXIST) continue;
      return false;
    }
    // The umask may have taken bits away that the user's file has.
    if (final_mode_ && ::fchmod(fd.Get(), mode) != 0) {
      ::unlink(candidate.c_str());
      return false;
    }
    working_path_ = candidate;
    return true;
  }
  return false;
}

namespace {

bool SyncPath(const std::string& path, int flags, std::optional<mode_t> mode = std::nullopt) {
  const platform::UniqueFd fd(platform::RetryAfterSignal([&] { return ::open(path.c_str(), flags | O_CLOEXEC); }));
  return fd && (!mode || ::fchmod(fd.Get(), *mode) == 0) && ::fsync(fd.Get()) == 0;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The new database is on the disk, with the user's file's permissions, before it takes the user's
// file's name, and the new name is on the disk before the session reports success: a power cut
// leaves the old file or the new one.
bool DatabaseFile::Commit() {
  if (!download_) return true;
  if (!HasSideFile() || !SyncPath(working_path_, O_RDONLY | O_NOFOLLOW, final_mode_)) return false;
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
