#include "engine/zmodem/block_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/syscall.h"
#include "platform/user_file.h"

bool BlockFile::Open(const std::string& path, Mode mode, std::uint64_t offset, std::uint32_t size) {
  fd_ = platform::OpenUserFile(path, mode == Mode::kRead ? O_RDONLY : O_WRONLY).fd;
  offset_ = offset;
  size_ = size;
  return fd_.Valid();
}

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

// Reads up to count bytes; how many the file gave before it ended or failed.
std::size_t ReadUpTo(int fd, std::uint8_t* into, std::size_t count, std::uint64_t file_offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = platform::RetryAfterSignal(
        [&] { return ::pread(fd, into + done, count - done, static_cast<off_t>(file_offset + done)); });
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

long BlockFile::ReadAt(std::uint32_t position, std::span<std::uint8_t> buffer) {
  if (!fd_ || position > size_) return -1;
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), size_ - position);
  auto held = [&] { return position >= ahead_from_ && position + wanted <= ahead_from_ + ahead_.size(); };
  if (!held()) {
    ahead_.resize(std::min<std::size_t>(std::max(kReadAhead, wanted), size_ - position));
    ahead_from_ = position;
    ahead_.resize(ReadUpTo(fd_.Get(), ahead_.data(), ahead_.size(), FileOffset(position)));
    if (!held()) return -1;  // the file ends inside the block, or cannot be read
  }
  std::copy_n(ahead_.begin() + (position - ahead_from_), wanted, buffer.begin());
  return static_cast<long>(wanted);
}

bool BlockFile::WriteAt(std::uint32_t position, std::span<const std::uint8_t> bytes) const {
  if (!fd_ || position > size_ || bytes.size() > size_ - position) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = platform::RetryAfterSignal([&] {
      return ::pwrite(fd_.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(FileOffset(position) + done));
    });
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
