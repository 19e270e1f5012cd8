// CDBFileHeader: the 176-byte header of a database file (.usr) and the exchange's database memory
// layout. A database file is the header followed by the image of the exchange's database memory;
// the byte of exchange address A lies at file offset 176 + A - DB base address.
//
// Header, multi-byte numbers most significant byte first:
//   0  16  program version text, NUL-padded      36  4  DB base address
//   16 16  exchange version text, NUL-padded     40  4  DB size
//   32  4  magic DE AD C0 DE                     44  1  Flag1: the DB ranges the file holds
//   45  1  Flag2 (0)                             46 130 zero
//
// The layout (base address, size and the blocks of each DB range) follows "System Type" and
// "DB Size Type" in the settings, read when the object is made and, for block lookups, at each
// call. Objects are short-lived and keep no file open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

inline constexpr int kDbHeaderSize = 176;
inline constexpr int kDbFlag1Offset = 44;
inline constexpr int kDbRangeCount = 3;
inline constexpr const char* kProgramVersionText = "VNXRD-C.8Bb";

// Flag1 bits by DB range: 0 the whole database, 1 the LCR database, 2 the SPD database.
[[nodiscard]] std::uint8_t Flag1BitsOfRange(int range);

// Last-error codes.
inline constexpr int kDbHeaderOk = 0;
inline constexpr int kDbHeaderOpenFailed = 1;
inline constexpr int kDbHeaderSeekOrReadFailed = 2;
inline constexpr int kDbHeaderTooShort = 3;
inline constexpr int kDbHeaderBadMagic = 4;

class CDBFileHeader {
 public:
  CDBFileHeader();
  explicit CDBFileHeader(std::string path);
  virtual ~CDBFileHeader() = default;

  // The layout for the current "System Type" and "DB Size Type".
  void InitLayout();

  // Creates the file (emptying an existing one) holding only a fresh header.
  [[nodiscard]] bool WriteHeader(const std::string& program_version, const std::string& exchange_version,
                                 std::uint32_t base_address, std::uint32_t size);

  [[nodiscard]] bool CheckFile();
  [[nodiscard]] bool CheckMagic();
  [[nodiscard]] int GetError() const { return m_nLastError; }
  // Why the last check or flag operation failed, for a status line ("No such file or directory",
  // "a folder", "empty"); empty after success and for a wrong magic, which speaks for itself.
  [[nodiscard]] const std::string& WhyNot() const { return m_strWhyNot; }
  // The system's error number of the last WriteHeader that failed (a full disk); 0 after success.
  [[nodiscard]] int WriteErrorNumber() const { return m_nWriteErrno; }

  // The blocks of a DB range (0 to 2): their count, and each block's exchange address and size.
  [[nodiscard]] bool GetBlockCount(int range, int& count) const;
  [[nodiscard]] bool GetBlockAddress(int range, std::uint32_t& address, int block) const;
  [[nodiscard]] bool GetBlockSize(int range, std::uint32_t& size, int block) const;

  [[nodiscard]] bool ReadFlag1(std::uint8_t& flag1);
  [[nodiscard]] bool SetFlag1(std::uint8_t bits);
  [[nodiscard]] bool ResetFlag1(std::uint8_t bits);

  [[nodiscard]] std::uint32_t DbBaseAddress() const { return m_dwDBBaseAddress; }
  [[nodiscard]] std::uint32_t DbSize() const { return m_dwDBSize; }
  // Where the data of the block at address lies in the file.
  [[nodiscard]] std::uint64_t BlockFileOffset(std::uint32_t block_address) const;
  [[nodiscard]] const std::string& Path() const { return m_strPath; }

 private:
  [[nodiscard]] bool WriteFlag1(std::uint8_t flag1);
  // Opens the file as a regular file (a named pipe or a folder is refused at once); the size of
  // the file, or -1 with the last error and its reason set.
  [[nodiscard]] off_t OpenChecked(int flags, platform::UniqueFd& file);
  [[nodiscard]] bool Failed(int error, std::string why_not = {});

  std::string m_strPath;
  std::uint32_t m_dwDBSize = 0;
  std::uint32_t m_dwDBBaseAddress = 0;
  int m_nLastError = kDbHeaderOk;
  int m_nWriteErrno = 0;
  std::string m_strWhyNot;
};
