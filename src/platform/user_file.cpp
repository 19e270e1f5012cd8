#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.h"
#include "platform/syscall.h"

namespace platform {
namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

UserFile OpenUserFile(const std::string& path, int flags) {
  UserFile file;
  // O_NONBLOCK: a named pipe without a writer would otherwise hold the open for ever. A regular
  // file ignores the flag, so it stays on the descriptor harmlessly. O_NOCTTY: a terminal device
  // named by mistake must not become the program's controlling terminal.
  UniqueFd fd(RetryAfterSignal([&] { return ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!fd) {
    file.error = errno;
    // A folder cannot be opened for writing, nor a pipe without a reader: say what the path names
    // rather than "Is a directory" or "No such device or address".
    struct stat info {};
    const bool other_kind = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    file.why_not = other_kind ? KindOf(info.st_mode) : ErrorText(file.error);
    return file;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    file.error = errno;
    file.why_not = ErrorText(file.error);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.why_not = KindOf(info.st_mode);
    return file;
  }
  file.fd = std::move(fd);
  file.size = info.st_size;
  return file;
}

}  // namespace platform
