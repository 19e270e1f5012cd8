// A file in memory for the targets that need a path: its contents are set per input and read back,
// and nothing reaches a disk or is left behind. Opened by its /proc path like any file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace fuzz {

class MemoryFile {
 public:
  MemoryFile();

  [[nodiscard]] const std::string& Path() const { return path_; }
  void Set(std::span<const std::uint8_t> contents);
  [[nodiscard]] std::vector<std::uint8_t> Contents() const;

 private:
  platform::UniqueFd fd_;
  std::string path_;
};

}  // namespace fuzz
