#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/error_text.h"
#include "platform/syscall.h"

namespace platform {

std::string IoResult::Why() const {
  if (error != 0) return ErrorText(error);
  return ended ? "the file ended early" : "";
}

namespace {

// The one loop over short transfers. step moves what it can of the rest (from done on) and gives
// the system call's result. A read that gives 0 has met the file's end; a write that gives 0
// without an error would make no progress for ever, and counts as an input/output error.
template <typename Step>
IoResult Transfer(std::size_t count, bool reading, Step&& step) {
  IoResult result;
  while (result.bytes < count) {
    const ssize_t n = RetryAfterSignal([&] { return step(result.bytes); });
    if (n < 0) {
      result.error = errno;
      break;
    }
    if (n == 0) {
      if (reading) {
        result.ended = true;
      } else {
        result.error = EIO;
      }
      break;
    }
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

IoResult Failure(int error) {
  IoResult result;
  result.error = error;
  return result;
}

off_t At(std::uint64_t offset, std::size_t done) { return static_cast<off_t>(offset + done); }

}  // namespace

IoResult ReadAt(const UniqueFd& file, std::uint64_t offset, std::span<std::uint8_t> into) {
  return Transfer(into.size(), true, [&](std::size_t done) {
    return ::pread(file.Get(), into.data() + done, into.size() - done, At(offset, done));
  });
}

IoResult WriteAt(const UniqueFd& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return Transfer(bytes.size(), false, [&](std::size_t done) {
    return ::pwrite(file.Get(), bytes.data() + done, bytes.size() - done, At(offset, done));
  });
}

IoResult ReadFully(const UniqueFd& file, std::span<std::uint8_t> into) {
  return Transfer(into.size(), true,
                  [&](std::size_t done) { return ::read(file.Get(), into.data() + done, into.size() - done); });
}

IoResult WriteFully(const UniqueFd& file, std::span<const std::uint8_t> bytes) {
  return Transfer(bytes.size(), false,
                  [&](std::size_t done) { return ::write(file.Get(), bytes.data() + done, bytes.size() - done); });
}

WholeFile ReadWholeFile(const std::string& path) {
  WholeFile whole;
  const UniqueFd file(RetryAfterSignal([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  struct stat info {};
  if (!file || ::fstat(file.Get(), &info) != 0) {
    whole.result = Failure(errno);
    return whole;
  }
  // The size is a first guess: a file that grows meanwhile is read to its end, one that shrinks
  // up to its end.
  whole.bytes.resize(static_cast<std::size_t>(info.st_size));
  whole.result = ReadFully(file, whole.bytes);
  while (whole.result.error == 0 && !whole.result.ended) {
    const std::size_t had = whole.bytes.size();
    whole.bytes.resize(had + 64 * 1024);
    const IoResult more = ReadFully(file, std::span(whole.bytes).subspan(had));
    whole.result.bytes += more.bytes;
    whole.result.error = more.error;
    whole.result.ended = more.ended;
  }
  // Meeting the end is how the whole file was read.
  whole.result.ended = false;
  whole.bytes.resize(whole.result.error == 0 ? whole.result.bytes : 0);
  return whole;
}

IoResult WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  const UniqueFd file(
      RetryAfterSignal([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode); }));
  if (!file) return Failure(errno);
  return WriteAt(file, 0, bytes);
}

UniqueFd OpenForAppend(const std::string& path, mode_t mode) {
  return UniqueFd(RetryAfterSignal([&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode); }));
}

IoResult SyncFile(const UniqueFd& file) {
  if (RetryAfterSignal([&] { return ::fsync(file.Get()); }) != 0) return Failure(errno);
  return {};
}

NewFile CreateNewFile(const std::string& path, mode_t mode, bool exact) {
  NewFile made;
  // O_EXCL with O_CREAT refuses a name that exists in any form, a dangling link included.
  UniqueFd fd(RetryAfterSignal(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); }));
  if (!fd) {
    made.error = errno;
    return made;
  }
  // The umask may have taken bits away that the file must have.
  if (exact && ::fchmod(fd.Get(), mode) != 0) {
    made.error = errno;
    ::unlink(path.c_str());
    return made;
  }
  made.fd = std::move(fd);
  made.path = path;
  return made;
}

namespace {

// Names tried after the first before giving up: each is random, so a taken one is another's
// file, not a race this program can lose for ever.
constexpr int kSideNameAttempts = 100;
// A suffix is a dot and this many of the letters.
constexpr std::string_view kSuffixLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

std::string RandomSuffix() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kSuffixLetters.size() - 1);
  std::string suffix(".");
  for (std::size_t i = 0; i < kSuffixLength; ++i) suffix.push_back(kSuffixLetters[pick(generator)]);
  return suffix;
}

// True for base_name itself and for base_name with a suffix as RandomSuffix makes them.
bool IsSideFileName(std::string_view name, std::string_view base_name) {
  if (name == base_name) return true;
  if (name.size() != base_name.size() + 1 + kSuffixLength || !name.starts_with(base_name)) return false;
  const std::string_view suffix = name.substr(base_name.size());
  return suffix.front() == '.' && suffix.find_first_not_of(kSuffixLetters, 1) == std::string_view::npos;
}

// The links a path may pass through before it is taken for a loop (the kernel's own limit).
constexpr int kMostLinks = 40;

}  // namespace

NewFile CreateSideFile(const std::string& base, mode_t mode, bool exact) {
  NewFile made;
  for (int attempt = 0; attempt <= kSideNameAttempts; ++attempt) {
    made = CreateNewFile(attempt == 0 ? base : base + RandomSuffix(), mode, exact);
    if (made.error != EEXIST) break;
  }
  return made;
}

std::vector<std::string> RemoveOlderSideFiles(const std::string& base, const std::string& keep) {
  std::vector<std::string> removed;
  const std::size_t slash = base.find_last_of('/');
  const std::string prefix = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  const std::string base_name = base.substr(prefix.size());
  DIR* const folder = ::opendir(FolderOf(base).c_str());
  if (folder == nullptr) return removed;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (IsSideFileName(name, base_name) && prefix + name != keep) names.push_back(name);
  }
  const int folder_fd = ::dirfd(folder);
  for (const std::string& name : names) {
    // Looked at and removed by name within the folder: a link is seen as a link, never followed.
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) removed.push_back(prefix + name);
  }
  ::closedir(folder);
  return removed;
}

LinkTarget FollowLinks(const std::string& path) {
  std::string current = path;
  for (int link = 0; link <= kMostLinks; ++link) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {current, 0};
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return {{}, errno};
    // A link that changed meanwhile, to a longer target: read it again.
    if (static_cast<std::size_t>(length) == target.size()) continue;
    if (length == 0) return {{}, ENOENT};
    const std::string next(target.data(), static_cast<std::size_t>(length));
    const std::size_t slash = current.find_last_of('/');
    current = next.front() == '/' || slash == std::string::npos ? next : current.substr(0, slash + 1) + next;
  }
  return {{}, ELOOP};
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

IoResult CommitSideFile(const std::string& side_path, const std::string& target_path, std::optional<mode_t> mode) {
  // In another folder the rename could be refused, or be a copy on another file system.
  if (FolderOf(side_path) != FolderOf(target_path)) return Failure(EXDEV);
  {
    // O_NOFOLLOW: a link put in the side file's place is never synced or moved over the target.
    const UniqueFd side(RetryAfterSignal([&] { return ::open(side_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!side) return Failure(errno);
    struct stat info {};
    if (::fstat(side.Get(), &info) != 0) return Failure(errno);
    if (!S_ISREG(info.st_mode)) return Failure(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    if (mode && ::fchmod(side.Get(), *mode) != 0) return Failure(errno);
    // The data is on the disk before the file takes the target's name.
    if (const IoResult synced = SyncFile(side); !synced.Complete()) return synced;
  }
  if (std::rename(side_path.c_str(), target_path.c_str()) != 0) return Failure(errno);
  // The new name is on the disk before the caller reports success.
  const UniqueFd folder(
      RetryAfterSignal([&] { return ::open(FolderOf(target_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (folder) (void)SyncFile(folder);
  return {};
}

}  // namespace platform
