#include "engine/session/db_file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "platform/error_text.h"
#include "platform/file_io.h"
#include "platform/user_file.h"

namespace {

void ReportUnusable(std::string_view why_not, const std::string& path) {
  AddStatusLineF("Selected DB file can't be used (%.*s) : %s", static_cast<int>(why_not.size()), why_not.data(),
                 EscapeOutsideText(path).c_str());
}

}  // namespace

void RefuseDbFile(std::string_view why_not, const std::string& path) {
  if (!why_not.empty()) ReportUnusable(why_not, path);
  AddStatusLine("Selected DB file doesn't have valid header !!");
}

bool UploadFileReadable(const std::string& path) {
  const platform::UserFile file = platform::OpenUserFile(path, O_RDONLY);
  if (file.fd && file.size > 0) return true;
  RefuseDbFile(file.fd ? "empty" : file.why_not, path);
  return false;
}

bool UploadFileHoldsBlock(const std::string& path, std::uint64_t end) {
  const platform::UserFile file = platform::OpenUserFile(path, O_RDONLY);
  if (!file.fd) {
    ReportUnusable(file.why_not, path);
    return false;
  }
  if (static_cast<std::uint64_t>(file.size) >= end) return true;
  AddStatusLineF("Selected DB file is too short : %lld bytes, the block ends at %llu : %s",
                 static_cast<long long>(file.size), static_cast<unsigned long long>(end),
                 EscapeOutsideText(path).c_str());
  return false;
}

bool DownloadTargetUsable(const std::string& path) {
  // A link is followed to the file it leads to: that file is replaced, beside it.
  const platform::LinkTarget target = platform::FollowLinks(path);
  if (target.error != 0) {
    ReportUnusable(platform::ErrorText(target.error), path);
    return false;
  }
  // A regular file there is the old database the download replaces, read access or not; only
  // something else (a folder, a pipe, a device) opens without being one.
  if (const platform::UserFile there = platform::OpenUserFile(target.path, O_RDONLY); !there.fd && there.error == 0) {
    ReportUnusable(there.why_not, path);
    return false;
  }
  // The side file is made in the same folder and takes the file's name at the end.
  if (::access(platform::FolderOf(target.path).c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    ReportUnusable(platform::ErrorText(error), path);
    return false;
  }
  return true;
}
