#include "engine/core/db_file_header.h"

#include <fcntl.h>

#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>

#include "logging/text_format.h"
#include "platform/file_io.h"
#include "platform/profile_keys.h"
#include "platform/unique_fd.h"
#include "platform/user_file.h"

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{0xDE, 0xAD, 0xC0, 0xDE};
constexpr int kMagicOffset = 32;
constexpr int kBaseAddressOffset = 36;
constexpr int kSizeOffset = 40;
constexpr std::size_t kVersionTextLength = 16;

struct Block {
  std::uint32_t address;
  std::uint32_t size;
};

constexpr std::uint32_t kHighBase = 0x10000000;
constexpr std::uint32_t kLowBase = 0x01000000;

// The block of each system type, by list index. Each DB range is one block: the first of its
// list. (Some lists of the exchange's layout go on with smaller blocks that no range moves.)
constexpr Block kZel300Lists[] = {{kHighBase, 0x170000}, {kHighBase, 0x190000}, {kHighBase, 0x1C0000}, {kHighBase, 0x192000}};
constexpr Block kZel300ExpLists[] = {{kHighBase, 0x280000}, {kHighBase, 0x300000}, {kHighBase, 0x305000}};
constexpr Block kZel100Lists[] = {{kLowBase, 0x90000}, {kLowBase, 0xB0000}, {kLowBase, 0xD0000}};
constexpr Block kZel20Lists[] = {{kLowBase, 0x80000}, {kLowBase, 0x80000}, {kLowBase, 0x80000}};
constexpr Block kZel60Lists[] = {{kLowBase, 0x100000}, {kLowBase, 0x100000}, {kLowBase, 0x100000}};

// The block of a system type at a list index; nothing where the layout has no list.
std::optional<Block> BlockAt(int system_type, int index) {
  auto pick = [index](const auto& lists) -> std::optional<Block> {
    if (index < 0 || index >= static_cast<int>(std::size(lists))) return std::nullopt;
    return lists[index];
  };
  switch (system_type) {
    case 0: return pick(kZel300Lists);
    case 1: return pick(kZel300ExpLists);
    case 2: return pick(kZel100Lists);
    case 3:
    case 4: return pick(kZel20Lists);
    case 5:
    case 6: return pick(kZel60Lists);
    default: return {};
  }
}

struct Layout {
  std::uint32_t base;
  std::uint32_t size;
};

// DB base address and DB size. ZEL-300 and ZEL-100 grow with "DB Size Type"; for the types 2 and 3
// that only the TCP negotiation writes, the header carries the size of that type's whole-database
// block (ZEL-100 has no block for type 3 and keeps its largest size).
Layout LayoutOf(int system_type, int db_size_type) {
  switch (system_type) {
    case 0: {
      constexpr std::uint32_t kSizes[] = {0x170000, 0x190000, 0x1C0000, 0x192000};
      return {kHighBase, db_size_type >= 0 && db_size_type <= 3 ? kSizes[db_size_type] : 0x190000};
    }
    case 1: return {kHighBase, 0x280000};
    case 2: {
      constexpr std::uint32_t kSizes[] = {0x90000, 0xB0000, 0xD0000, 0xD0000};
      return {kLowBase, db_size_type >= 0 && db_size_type <= 3 ? kSizes[db_size_type] : 0xB0000};
    }
    case 3:
    case 4: return {kLowBase, 0x80000};
    case 5:
    case 6: return {kLowBase, 0x100000};
    default: return {0, 0};
  }
}

int SystemType() { return platform::Profile().Get(settings::kSystemType); }
int DbSizeType() { return platform::Profile().Get(settings::kDbSizeType); }

void PutBe32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::string TooShortText(off_t size) {
  return size == 0 ? std::string("empty") : FormatText("%lld bytes, too short for a header", static_cast<long long>(size));
}

}  // namespace

std::uint8_t Flag1BitsOfRange(int range) {
  switch (range) {
    case 0: return 0xE0;
    case 1: return 0x40;
    default: return 0x20;
  }
}

CDBFileHeader::CDBFileHeader() { InitLayout(); }

CDBFileHeader::CDBFileHeader(std::string path) : m_strPath(std::move(path)) { InitLayout(); }

void CDBFileHeader::InitLayout() {
  const Layout layout = LayoutOf(SystemType(), DbSizeType());
  m_dwDBBaseAddress = layout.base;
  m_dwDBSize = layout.size;
}

std::uint64_t CDBFileHeader::BlockFileOffset(std::uint32_t block_address) const {
  return static_cast<std::uint64_t>(kDbHeaderSize) + block_address - m_dwDBBaseAddress;
}

bool CDBFileHeader::WriteHeader(const std::string& program_version, const std::string& exchange_version,
                                std::uint32_t base_address, std::uint32_t size) {
  if (m_strPath.empty()) return false;
  std::array<std::uint8_t, kDbHeaderSize> header{};
  std::memcpy(header.data(), program_version.data(), std::min(program_version.size(), kVersionTextLength));
  std::memcpy(header.data() + 16, exchange_version.data(), std::min(exchange_version.size(), kVersionTextLength));
  std::memcpy(header.data() + kMagicOffset, kMagic.data(), kMagic.size());
  PutBe32(header.data() + kBaseAddressOffset, base_address);
  PutBe32(header.data() + kSizeOffset, size);

  const platform::IoResult written = platform::WriteWholeFile(m_strPath, header);
  m_nWriteErrno = written.error;
  if (!written.Complete()) {
    m_nLastError = kDbHeaderOpenFailed;
    return false;
  }
  m_nLastError = kDbHeaderOk;
  return true;
}

bool CDBFileHeader::CheckFile() {
  m_nLastError = kDbHeaderOk;
  m_strWhyNot.clear();
  return CheckMagic();
}

bool CDBFileHeader::CheckMagic() {
  if (m_strPath.empty()) return false;
  platform::UniqueFd file;
  const off_t size = OpenChecked(O_RDONLY, file);
  if (size < 0) return false;
  if (size < kMagicOffset + static_cast<off_t>(kMagic.size())) return Failed(kDbHeaderTooShort, TooShortText(size));
  std::array<std::uint8_t, 4> magic{};
  if (const auto read = platform::ReadAt(file, kMagicOffset, magic); !read.Complete()) {
    return Failed(kDbHeaderSeekOrReadFailed, read.Why());
  }
  if (magic != kMagic) return Failed(kDbHeaderBadMagic);
  return true;
}

off_t CDBFileHeader::OpenChecked(int flags, platform::UniqueFd& file) {
  platform::UserFile opened = platform::OpenUserFile(m_strPath, flags);
  if (!opened.fd) {
    (void)Failed(kDbHeaderOpenFailed, std::move(opened.why_not));
    return -1;
  }
  file = std::move(opened.fd);
  return opened.size;
}

bool CDBFileHeader::Failed(int error, std::string why_not) {
  m_nLastError = error;
  m_strWhyNot = std::move(why_not);
  return false;
}

bool CDBFileHeader::GetBlockCount(int range, int& count) const {
  if (range < 0 || range >= kDbRangeCount) return false;
  count = 1;
  return true;
}

bool CDBFileHeader::GetBlockAddress(int range, std::uint32_t& address, int block) const {
  int count = 0;
  if (!GetBlockCount(range, count) || block < 0 || block >= count) return false;
  const int system_type = SystemType();
  // ZEL-300E picks the address by the range alone and the size by the size type as well.
  const auto found = BlockAt(system_type, system_type == 1 ? range : DbSizeType() + range);
  if (!found) return false;
  address = found->address;
  return true;
}

bool CDBFileHeader::GetBlockSize(int range, std::uint32_t& size, int block) const {
  int count = 0;
  if (!GetBlockCount(range, count) || block < 0 || block >= count) return false;
  const auto found = BlockAt(SystemType(), DbSizeType() + range);
  if (!found) return false;
  size = found->size;
  return true;
}

bool CDBFileHeader::ReadFlag1(std::uint8_t& flag1) {
  if (m_strPath.empty()) return false;
  platform::UniqueFd file;
  const off_t size = OpenChecked(O_RDONLY, file);
  if (size < 0) return false;
  if (size < kDbFlag1Offset + 1) return Failed(kDbHeaderTooShort, TooShortText(size));
  if (const auto read = platform::ReadAt(file, kDbFlag1Offset, std::span(&flag1, 1)); !read.Complete()) {
    return Failed(kDbHeaderSeekOrReadFailed, read.Why());
  }
  m_nLastError = kDbHeaderOk;
  m_strWhyNot.clear();
  return true;
}

bool CDBFileHeader::WriteFlag1(std::uint8_t flag1) {
  platform::UniqueFd file;
  if (OpenChecked(O_WRONLY, file) < 0) return false;
  if (const auto written = platform::WriteAt(file, kDbFlag1Offset, std::span(&flag1, 1)); !written.Complete()) {
    return Failed(kDbHeaderSeekOrReadFailed, written.Why());
  }
  m_nLastError = kDbHeaderOk;
  return true;
}

bool CDBFileHeader::SetFlag1(std::uint8_t bits) {
  std::uint8_t flag1 = 0;
  if (!ReadFlag1(flag1)) return false;
  return WriteFlag1(static_cast<std::uint8_t>(flag1 | bits));
}

bool CDBFileHeader::ResetFlag1(std::uint8_t bits) {
  std::uint8_t flag1 = 0;
  if (!ReadFlag1(flag1)) return false;
  return WriteFlag1(static_cast<std::uint8_t>(flag1 & ~bits));
}
