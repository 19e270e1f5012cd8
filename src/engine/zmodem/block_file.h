// BlockFile: the data file of one data phase, seen as the block it moves: size bytes at offset in
// the session's file. Reads and writes are placed by their position within the block and never
// reach outside it, whatever position the peer asks for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

class BlockFile {
 public:
  enum class Mode { kRead, kWrite };

  // Opens the file: for reading, or for writing into an existing file (never created or cut).
  // Only a regular file is opened; the open never waits (a named pipe is refused).
  [[nodiscard]] bool Open(const std::string& path, Mode mode, std::uint64_t offset, std::uint32_t size);
  void Close() { fd_.Reset(); }
  [[nodiscard]] bool IsOpen() const { return fd_.Valid(); }

  [[nodiscard]] std::uint32_t Size() const { return size_; }

  // Reads up to buffer.size() bytes of the block from position; the count read (fewer only at the
  // block's end), or -1 when the file could not give them. Not for a file written meanwhile.
  [[nodiscard]] long ReadAt(std::uint32_t position, std::span<std::uint8_t> buffer);

  // Writes the bytes at position; false when they would pass the block's end or the write fell short.
  [[nodiscard]] bool WriteAt(std::uint32_t position, std::span<const std::uint8_t> bytes) const;

  // The file offset of a position within the block.
  [[nodiscard]] std::uint64_t FileOffset(std::uint32_t position) const { return offset_ + position; }

 private:
  platform::UniqueFd fd_;
  std::uint64_t offset_ = 0;
  std::uint32_t size_ = 0;
  // Reads go ahead in large pieces: a sub-packet is small, and one read of the file per
  // sub-packet cost more than the sub-packet's encoding.
  std::vector<std::uint8_t> ahead_;
  std::uint32_t ahead_from_ = 0;
};
