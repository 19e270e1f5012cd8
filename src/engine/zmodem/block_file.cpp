#include "engine/zmodem/block_file.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/file_io.h"
#include "platform/user_file.h"

bool BlockFile::Open(const std::string& path, Mode mode, std::uint64_t offset, std::uint32_t size) {
  fd_ = platform::OpenUserFile(path, mode == Mode::kRead ? O_RDONLY : O_WRONLY).fd;
  offset_ = offset;
  size_ = size;
  return fd_.Valid();
}

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

}  // namespace

long BlockFile::ReadAt(std::uint32_t position, std::span<std::uint8_t> buffer) {
  if (!fd_ || position > size_) return -1;
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), size_ - position);
  auto held = [&] { return position >= ahead_from_ && position + wanted <= ahead_from_ + ahead_.size(); };
  if (!held()) {
    ahead_.resize(std::min<std::size_t>(std::max(kReadAhead, wanted), size_ - position));
    ahead_from_ = position;
    ahead_.resize(platform::ReadAt(fd_, FileOffset(position), ahead_).bytes);
    if (!held()) return -1;  // the file ends inside the block, or cannot be read
  }
  std::copy_n(ahead_.begin() + (position - ahead_from_), wanted, buffer.begin());
  return static_cast<long>(wanted);
}

bool BlockFile::WriteAt(std::uint32_t position, std::span<const std::uint8_t> bytes) const {
  if (!fd_ || position > size_ || bytes.size() > size_ - position) return false;
  return platform::WriteAt(fd_, FileOffset(position), bytes).Complete();
}
