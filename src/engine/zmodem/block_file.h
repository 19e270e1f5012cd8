// BlockFile: the data file of one data phase, seen as the block it moves: size bytes at offset in
// the session's file. Reads and writes are placed by their position within the block and never
// reach outside it, whatever position the peer asks for.
//
// Writes are gathered: bytes that follow on from those written before wait in a bounded buffer and
// reach the file in one write when it is full, at Flush, or before a write elsewhere. A write of
// a sub-packet at a time cost more than decoding it (a partial page of the file system each time).
// Whoever promises the peer that data is kept calls Flush first and acts on its result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

class BlockFile {
 public:
  enum class Mode { kRead, kWrite };

  BlockFile() = default;
  ~BlockFile() { Close(); }
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Opens the file: for reading, or for writing into an existing file (never created or cut).
  // Only a regular file is opened; the open never waits (a named pipe is refused).
  [[nodiscard]] bool Open(const std::string& path, Mode mode, std::uint64_t offset, std::uint32_t size);
  // Writes what is held back (whoever must know whether that worked calls Flush before) and closes.
  void Close();
  [[nodiscard]] bool IsOpen() const { return fd_.Valid(); }

  [[nodiscard]] std::uint32_t Size() const { return size_; }

  // Reads up to buffer.size() bytes of the block from position; the count read (fewer only at the
  // block's end), or -1 when the file could not give them. Not for a file written meanwhile.
  [[nodiscard]] long ReadAt(std::uint32_t position, std::span<std::uint8_t> buffer);

  // Writes the bytes at position, or holds them back to write with those before them; false when
  // they would pass the block's end or a write of the file fell short (of these bytes or of bytes
  // held back before them, which are then lost).
  [[nodiscard]] bool WriteAt(std::uint32_t position, std::span<const std::uint8_t> bytes);
  // Writes the bytes held back; false when the write fell short (the bytes are then dropped).
  [[nodiscard]] bool Flush();

  // The system's error number of the first write of the file that failed since it was opened (a
  // full disk, a file-size limit), or of a failed open; 0 when none failed.
  [[nodiscard]] int WriteError() const { return write_error_; }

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
  // Bytes written and held back, for the block from behind_from_ on.
  std::vector<std::uint8_t> behind_;
  std::uint32_t behind_from_ = 0;
  bool written_ = false;  // a write has reached the file since it was opened
  int write_error_ = 0;
  // Writes bytes at the position's file offset; false (with the cause kept) when it fell short.
  [[nodiscard]] bool WriteThrough(std::uint32_t position, std::span<const std::uint8_t> bytes);
};
