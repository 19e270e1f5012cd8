// The database file header read from a user's file of any contents and length: the magic check,
// Flag1 read, set and cleared, and the exchange version text. Each answer must follow from the
// bytes alone, and marking Flag1 must change that one byte and nothing else.
//
// Options byte: the Flag1 bits to set and then clear.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/db_file_header.h"
#include "engine/session/database_file.h"
#include "fuzz_support.h"
#include "memory_file.h"

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{0xDE, 0xAD, 0xC0, 0xDE};
constexpr std::size_t kMagicOffset = 32;
constexpr std::size_t kVersionOffset = 16;
constexpr std::size_t kVersionLength = 16;
constexpr auto kFlag1 = static_cast<std::size_t>(kDbFlag1Offset);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  static fuzz::MemoryFile file;
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const std::span<const std::uint8_t> contents = input.data;
  file.Set(contents);
  CDBFileHeader header(file.Path());

  const bool has_magic =
      contents.size() >= kMagicOffset + kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), contents.begin() + kMagicOffset);
  fuzz::Check(header.CheckFile() == has_magic, "the check passes exactly with the magic in place");
  if (!has_magic) {
    const int expected = contents.size() < kMagicOffset + kMagic.size() ? kDbHeaderTooShort : kDbHeaderBadMagic;
    fuzz::Check(header.GetError() == expected, "a failed check names its cause");
  }

  const auto version = ReadFileExchangeVersion(file.Path());
  if (contents.size() < kVersionOffset + kVersionLength) {
    fuzz::Check(!version, "a file too short has no version text");
  } else {
    const auto* text = reinterpret_cast<const char*>(contents.data() + kVersionOffset);
    fuzz::Check(version && *version == std::string(text, strnlen(text, kVersionLength)),
                "the version text is the sixteen bytes up to a NUL");
  }

  std::uint8_t flag1 = 0;
  const bool has_flag1 = contents.size() > kFlag1;
  fuzz::Check(header.ReadFlag1(flag1) == has_flag1, "Flag1 is read exactly when the file holds it");
  if (!has_flag1) {
    fuzz::Check(header.GetError() == kDbHeaderTooShort, "a file without Flag1 is too short");
    fuzz::Check(!header.SetFlag1(input.options) && file.Contents().size() == contents.size(),
                "Flag1 is not set in a file without it, and the file does not grow");
    return 0;
  }
  fuzz::Check(flag1 == contents[kFlag1], "Flag1 is the byte at its offset");

  fuzz::Check(header.SetFlag1(input.options), "Flag1 is set");
  fuzz::Bytes expected(contents.begin(), contents.end());
  expected[kFlag1] = static_cast<std::uint8_t>(expected[kFlag1] | input.options);
  fuzz::Check(file.Contents() == expected, "setting Flag1 changes that byte only");

  fuzz::Check(header.ResetFlag1(input.options), "Flag1 is cleared");
  expected[kFlag1] = static_cast<std::uint8_t>(expected[kFlag1] & ~input.options);
  fuzz::Check(file.Contents() == expected, "clearing Flag1 changes that byte only");
  return 0;
}
