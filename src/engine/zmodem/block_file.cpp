#include "engine/zmodem/block_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/syscall.h"

bool BlockFile::Open(const std::string& path, Mode mode, std::uint64_t offset, std::uint32_t size) {
  const int flags = (mode == Mode::kRead ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
  fd_.Reset(platform::RetryAfterSignal([&] { return ::open(path.c_str(), flags); }));
  offset_ = offset;
  size_ = size;
  return fd_.Valid();
}

long BlockFile::ReadAt(std::uint32_t position, std::span<std::uint8_t> buffer) const {
  if (!fd_ || position > size_) return -1;
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), size_ - position);
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t n = platform::RetryAfterSignal([&] {
      return ::pread(fd_.Get(), buffer.data() + done, wanted - done, static_cast<off_t>(FileOffset(position) + done));
    });
    if (n <= 0) return -1;  // the file ends inside the block, or cannot be read
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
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
