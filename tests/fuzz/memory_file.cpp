#include "memory_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "platform/file_io.h"

namespace fuzz {

MemoryFile::MemoryFile() : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
  Check(fd_.Valid(), "a memory file can be made");
  path_ = "/proc/self/fd/" + std::to_string(fd_.Get());
}

void MemoryFile::Set(std::span<const std::uint8_t> contents) {
  Check(::ftruncate(fd_.Get(), 0) == 0, "the memory file empties");
  Check(platform::WriteAt(fd_, 0, contents).Complete(), "the memory file takes its contents");
}

std::vector<std::uint8_t> MemoryFile::Contents() const {
  struct stat info {};
  Check(::fstat(fd_.Get(), &info) == 0, "the memory file has a size");
  std::vector<std::uint8_t> contents(static_cast<std::size_t>(info.st_size));
  Check(platform::ReadAt(fd_, 0, contents).Complete(), "the memory file reads back");
  return contents;
}

}  // namespace fuzz
