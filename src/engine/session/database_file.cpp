#include "engine/session/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "platform/user_file.h"

DatabaseFile::DatabaseFile(std::string user_path, bool download)
    : user_path_(std::move(user_path)), working_path_(download ? std::string() : user_path_), download_(download) {
  if (!download_) {
    target_path_ = user_path_;
    return;
  }
  platform::LinkTarget target = platform::FollowLinks(user_path_);
  target_path_ = std::move(target.path);
  error_ = target.error;
}

namespace {

// The permissions of the user's file, when there is one.
std::optional<mode_t> UserFileMode(const std::string& user_path) {
  struct stat info {};
  if (::stat(user_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & 0777;
}

}  // namespace

bool DatabaseFile::CreateSideFile() {
  if (!download_ || target_path_.empty()) return false;
  if (!working_path_.empty()) return true;
  // The side file gets the user's file's permissions, and its owner may read and write it while
  // the download fills it; without a user's file, a new file's mode (0666 less the umask's bits).
  final_mode_ = UserFileMode(target_path_);
  const mode_t mode = final_mode_ ? *final_mode_ | S_IRUSR | S_IWUSR : 0666;
  // A name that is taken, by a file or by a link, is never opened: another name is tried.
  const platform::NewFile side =
      platform::CreateSideFile(target_path_ + kPartialDownloadSuffix, mode, final_mode_.has_value());
  if (!side.fd) {
    error_ = side.error;
    return false;
  }
  working_path_ = side.path;
  return true;
}

std::vector<std::string> DatabaseFile::RemoveOlderSideFiles() const {
  if (!HasSideFile()) return {};
  return platform::RemoveOlderSideFiles(target_path_ + kPartialDownloadSuffix, working_path_);
}

bool DatabaseFile::DiscardSideFileWithoutData(std::uint64_t header_size) {
  if (!HasSideFile() || committed_) return false;
  struct stat info {};
  if (::lstat(working_path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) > header_size || ::unlink(working_path_.c_str()) != 0) return false;
  working_path_.clear();
  return true;
}

// The new database is on the disk, with the user's file's permissions, before it takes the user's
// file's name, and the new name is on the disk before the session reports success: a power cut
// leaves the old file or the new one.
bool DatabaseFile::Commit() {
  if (!download_) return true;
  if (!HasSideFile()) return false;
  // Into the file the user's links lead to: the links stay and lead to the new database.
  const platform::IoResult committed = platform::CommitSideFile(working_path_, target_path_, final_mode_);
  if (!committed.Complete()) {
    error_ = committed.error;
    return false;
  }
  committed_ = true;
  return true;
}

std::optional<std::string> ReadFileExchangeVersion(const std::string& path) {
  constexpr std::uint64_t kOffset = 16;
  constexpr std::size_t kLength = 16;
  const platform::UniqueFd file = platform::OpenUserFile(path, O_RDONLY).fd;
  if (!file) return std::nullopt;
  std::array<std::uint8_t, kLength> text{};
  if (!platform::ReadAt(file, kOffset, text).Complete()) return std::nullopt;
  std::size_t length = 0;
  while (length < kLength && text[length] != '\0') ++length;
  return std::string(text.begin(), text.begin() + static_cast<long>(length));
}
