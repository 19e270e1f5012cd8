#include "engine/zmodem/block_file.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/file_io.h"
#include "platform/user_file.h"

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kWriteBehind = 64 * 1024;

}  // namespace

bool BlockFile::Open(const std::string& path, Mode mode, std::uint64_t offset, std::uint32_t size) {
  Close();
  platform::UserFile file = platform::OpenUserFile(path, mode == Mode::kRead ? O_RDONLY : O_WRONLY);
  fd_ = std::move(file.fd);
  write_error_ = mode == Mode::kWrite ? file.error : 0;
  offset_ = offset;
  size_ = size;
  ahead_.clear();
  ahead_from_ = 0;
  written_ = false;
  if (mode == Mode::kWrite) behind_.reserve(kWriteBehind);
  return fd_.Valid();
}

void BlockFile::Close() {
  (void)Flush();
  fd_.Reset();
}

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

bool BlockFile::WriteAt(std::uint32_t position, std::span<const std::uint8_t> bytes) {
  if (!fd_ || position > size_ || bytes.size() > size_ - position) return false;
  // The first bytes go to the file at once: a file that cannot be written at all (a full disk, a
  // file made read-only) fails the first sub-packet, before the peer has sent the whole block.
  if (!written_) {
    written_ = true;
    return WriteThrough(position, bytes);
  }
  const bool follows_on = position == behind_from_ + behind_.size();
  if ((!follows_on || behind_.size() + bytes.size() > kWriteBehind) && !Flush()) return false;
  if (behind_.empty()) behind_from_ = position;
  behind_.insert(behind_.end(), bytes.begin(), bytes.end());
  return behind_.size() < kWriteBehind || Flush();
}

bool BlockFile::Flush() {
  if (behind_.empty()) return true;
  const bool written = fd_ && WriteThrough(behind_from_, behind_);
  behind_.clear();
  return written;
}

bool BlockFile::WriteThrough(std::uint32_t position, std::span<const std::uint8_t> bytes) {
  const platform::IoResult result = platform::WriteAt(fd_, FileOffset(position), bytes);
  if (result.Complete()) return true;
  if (write_error_ == 0) write_error_ = result.error;
  return false;
}
