// Tests of the database file header: the bytes a download writes, the checks an upload makes, the
// Flag1 marks, and the memory layout (base, size and blocks) that follows the system settings.
#include "engine/core/db_file_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "support/named_pipe.h"

namespace db_file_header_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Each test gets its own settings and its own folder for database files.
class DbFileHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&store_);
    std::string pattern = (fs::temp_directory_path() / "db_header_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    platform::InstallProfile(nullptr);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void SetSystem(int system_type, int db_size_type) {
    store_.Write(settings::kSystemType, system_type);
    store_.Write(settings::kDbSizeType, db_size_type);
  }

  [[nodiscard]] std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  static void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  static Bytes ReadFile(const std::string& path) { return testfiles::ReadFileBytes(path); }

  // A file of the given length, zero apart from the magic where it fits.
  static Bytes FileWithMagic(std::size_t length, Bytes magic = {0xDE, 0xAD, 0xC0, 0xDE}) {
    Bytes bytes(length, 0);
    for (std::size_t i = 0; i < magic.size() && 32 + i < length; ++i) bytes[32 + i] = magic[i];
    return bytes;
  }

  platform::MemoryProfileStore store_;
  fs::path dir_;
};

// --- WriteHeader -------------------------------------------------------------------------------

TEST_F(DbFileHeaderTest, WriteHeaderProducesTheGoldenBytes) {
  const std::string path = PathOf("golden.usr");
  CDBFileHeader header(path);
  ASSERT_TRUE(header.WriteHeader("VNXRD-C.8Bb", "ZEL100_V2.31", 0x01000000, 0xB0000));
  EXPECT_EQ(header.GetError(), kDbHeaderOk);

  // Texts NUL-padded to 16 bytes, then magic, base address and size most significant byte first,
  // then Flag1, Flag2 and the rest of the flag area all zero.
  Bytes expected = ToBytes(std::string_view(
      "VNXRD-C.8Bb\0\0\0\0\0"
      "ZEL100_V2.31\0\0\0\0"
      "\xDE\xAD\xC0\xDE"
      "\x01\x00\x00\x00"
      "\x00\x0B\x00\x00",
      44));
  expected.resize(176, 0);

  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(DbFileHeaderTest, VersionTextsAreCutAtSixteenCharactersWithoutNul) {
  struct Case {
    std::string text;
    std::string stored;  // the 16 bytes the field holds
  };
  const std::vector<Case> cases = {
      {"", std::string(16, '\0')},
      {"V1", std::string("V1") + std::string(14, '\0')},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"ZEL-300 R8.01.07-PATCH", "ZEL-300 R8.01.07"},  // 22 characters
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},     // 20 characters
  };
  const std::string path = PathOf("texts.usr");
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    CDBFileHeader header(path);
    ASSERT_TRUE(header.WriteHeader(c.text, c.text, 0x10000000, 0x170000));
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), 176u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), ToBytes(c.stored)) << "program version";
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 32), ToBytes(c.stored)) << "exchange version";
    // A full-length text runs straight into the next field: the magic still starts at 32.
    EXPECT_EQ(file[32], 0xDE);
  }
}

TEST_F(DbFileHeaderTest, WriteHeaderEmptiesAnExistingFile) {
  // A database file left from an earlier download: a header with Flag1 set and a database image.
  const std::string path = PathOf("old.usr");
  Bytes old(4096, 0xFF);
  WriteFile(path, old);

  CDBFileHeader header(path);
  ASSERT_TRUE(header.WriteHeader(kProgramVersionText, "X", 0x10000000, 0x280000));
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 176u);
  EXPECT_EQ(file[44], 0) << "Flag1 of the old file must not survive";
  EXPECT_EQ(file[45], 0);
  EXPECT_EQ(file[175], 0);
}

TEST_F(DbFileHeaderTest, WriteHeaderFailures) {
  CDBFileHeader without_file;
  EXPECT_FALSE(without_file.WriteHeader(kProgramVersionText, "X", 0x10000000, 0x170000));

  CDBFileHeader in_missing_folder(PathOf("no/such/folder.usr"));
  EXPECT_FALSE(in_missing_folder.WriteHeader(kProgramVersionText, "X", 0x10000000, 0x170000));
  EXPECT_EQ(in_missing_folder.GetError(), kDbHeaderOpenFailed);
}

// --- CheckMagic / CheckFile --------------------------------------------------------------------

TEST_F(DbFileHeaderTest, CheckMagicByFileContent) {
  struct Case {
    const char* name;
    Bytes content;
    bool passes;
    int error;
  };
  const std::vector<Case> cases = {
      {"empty file", {}, false, kDbHeaderTooShort},
      {"35 bytes, magic cut short", FileWithMagic(35), false, kDbHeaderTooShort},
      {"36 bytes with the magic", FileWithMagic(36), true, kDbHeaderOk},
      {"whole header with the magic", FileWithMagic(176), true, kDbHeaderOk},
      {"last magic byte wrong", FileWithMagic(176, {0xDE, 0xAD, 0xC0, 0xDF}), false, kDbHeaderBadMagic},
      {"magic in the wrong byte order", FileWithMagic(176, {0xDE, 0xC0, 0xAD, 0xDE}), false, kDbHeaderBadMagic},
      {"no magic at all", FileWithMagic(176, {0, 0, 0, 0}), false, kDbHeaderBadMagic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("check.usr");
    WriteFile(path, c.content);
    CDBFileHeader header(path);
    EXPECT_EQ(header.CheckMagic(), c.passes);
    EXPECT_EQ(header.GetError(), c.error);
  }
}

TEST_F(DbFileHeaderTest, CheckMagicOfMissingFileOrNoFileFails) {
  CDBFileHeader missing(PathOf("missing.usr"));
  EXPECT_FALSE(missing.CheckMagic());
  EXPECT_FALSE(missing.CheckFile());
  EXPECT_EQ(missing.GetError(), kDbHeaderOpenFailed);

  CDBFileHeader without_file;
  EXPECT_FALSE(without_file.CheckMagic());
  EXPECT_FALSE(without_file.CheckFile());
}

// Every failed check says why in words, except a wrong magic, which the header line says itself.
// Nothing but a regular file is opened, and the open of a named pipe does not wait for a writer.
TEST_F(DbFileHeaderTest, FailedChecksSayWhy) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // nothing for the named pipe
    int error;
    const char* why_not;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}, kDbHeaderOpenFailed, "No such file or directory"},
      {"folder", [](const std::string& path) { fs::create_directory(path); }, kDbHeaderOpenFailed, "a folder"},
      {"named pipe", nullptr, kDbHeaderOpenFailed, "a named pipe"},
      {"empty", [](const std::string& path) { WriteFile(path, {}); }, kDbHeaderTooShort, "empty"},
      {"35 bytes", [](const std::string& path) { WriteFile(path, FileWithMagic(35)); }, kDbHeaderTooShort,
       "35 bytes, too short for a header"},
      {"wrong magic", [](const std::string& path) { WriteFile(path, FileWithMagic(176, {0, 0, 0, 0})); },
       kDbHeaderBadMagic, ""},
      {"right magic", [](const std::string& path) { WriteFile(path, FileWithMagic(176)); }, kDbHeaderOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf(std::string(c.name) + ".usr");
    CDBFileHeader header(path);
    std::optional<bool> passed;
    if (c.make) {
      c.make(path);
      passed = header.CheckFile();
    } else {
      const support::NamedPipe pipe(path);
      EXPECT_TRUE(pipe.ReturnsAtOnce([&] { passed = header.CheckFile(); }));
    }
    EXPECT_EQ(passed, c.error == kDbHeaderOk);
    EXPECT_EQ(header.GetError(), c.error);
    EXPECT_EQ(header.WhyNot(), c.why_not);
  }
}

TEST_F(DbFileHeaderTest, Flag1OfANamedPipeIsRefusedWithoutWaiting) {
  const support::NamedPipe pipe(PathOf("pipe.usr"));
  CDBFileHeader header(pipe.Path());
  bool set = true;
  EXPECT_TRUE(pipe.ReturnsAtOnce([&] { set = header.SetFlag1(0xE0); }));
  EXPECT_FALSE(set);
  EXPECT_EQ(header.GetError(), kDbHeaderOpenFailed);
  EXPECT_EQ(header.WhyNot(), "a named pipe");
}

TEST_F(DbFileHeaderTest, CheckFileClearsAnEarlierError) {
  const std::string path = PathOf("retry.usr");
  WriteFile(path, FileWithMagic(176, {1, 2, 3, 4}));
  CDBFileHeader header(path);
  EXPECT_FALSE(header.CheckFile());
  EXPECT_EQ(header.GetError(), kDbHeaderBadMagic);

  // The user picks the file again after repairing it: the check must not report the old cause.
  WriteFile(path, FileWithMagic(176));
  EXPECT_TRUE(header.CheckFile());
  EXPECT_EQ(header.GetError(), kDbHeaderOk);
}

TEST_F(DbFileHeaderTest, HeaderWrittenByDownloadPassesUploadCheck) {
  const std::string path = PathOf("roundtrip.usr");
  CDBFileHeader writer(path);
  ASSERT_TRUE(writer.WriteHeader(kProgramVersionText, "ZEL-60 V1.0", 0x01000000, 0x100000));
  CDBFileHeader reader(path);
  EXPECT_TRUE(reader.CheckFile());
  EXPECT_EQ(reader.GetError(), kDbHeaderOk);
}

// --- Flag1 -------------------------------------------------------------------------------------

TEST_F(DbFileHeaderTest, SetAndResetFlag1CombineBits) {
  const std::string path = PathOf("flags.usr");
  CDBFileHeader header(path);
  ASSERT_TRUE(header.WriteHeader(kProgramVersionText, "ZEL-300", 0x10000000, 0x170000));
  // A database image behind the header, as after a data phase: the flag writes must keep it.
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << std::string(1000, 'D');
  }

  struct Step {
    const char* name;
    bool set;  // else reset
    std::uint8_t bits;
    std::uint8_t flag1_after;
  };
  const std::vector<Step> steps = {
      {"set SPD range", true, 0x20, 0x20},
      {"set LCR range onto SPD", true, 0x40, 0x60},
      {"set LCR again changes nothing", true, 0x40, 0x60},
      {"reset whole-database bits", false, 0xE0, 0x00},
      {"reset on a clear flag stays clear", false, 0x20, 0x00},
      {"set whole database", true, 0xE0, 0xE0},
      {"reset SPD only", false, 0x20, 0xC0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.set ? header.SetFlag1(step.bits) : header.ResetFlag1(step.bits));
    EXPECT_EQ(header.GetError(), kDbHeaderOk);
    std::uint8_t flag1 = 0xAA;
    ASSERT_TRUE(header.ReadFlag1(flag1));
    EXPECT_EQ(flag1, step.flag1_after);

    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), 176u + 1000u) << "the file must not be emptied or grown";
    EXPECT_EQ(file[44], step.flag1_after);
    EXPECT_EQ(file[45], 0) << "Flag2";
    EXPECT_EQ(file[43], 0x00) << "size field";
    EXPECT_EQ(file[176], 'D') << "database image";
  }
  EXPECT_TRUE(header.CheckFile());
}

TEST_F(DbFileHeaderTest, Flag1NeedsFortyFiveBytes) {
  struct Case {
    const char* name;
    std::optional<std::size_t> length;  // none: no file
    bool passes;
    int error;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, false, kDbHeaderOpenFailed},
      {"empty file", 0, false, kDbHeaderTooShort},
      {"44 bytes", 44, false, kDbHeaderTooShort},
      {"45 bytes", 45, true, kDbHeaderOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("short.usr");
    std::error_code ignored;
    fs::remove(path, ignored);
    if (c.length) {
      Bytes content(*c.length, 0);
      if (*c.length > 44) content[44] = 0x40;
      WriteFile(path, content);
    }
    CDBFileHeader header(path);
    std::uint8_t flag1 = 0;
    EXPECT_EQ(header.ReadFlag1(flag1), c.passes);
    EXPECT_EQ(header.GetError(), c.error);
    if (c.passes) {
      EXPECT_EQ(flag1, 0x40);
    }

    EXPECT_EQ(header.SetFlag1(0x20), c.passes);
    EXPECT_EQ(header.GetError(), c.error);
    EXPECT_EQ(header.ResetFlag1(0x20), c.passes);
    EXPECT_EQ(header.GetError(), c.error);
    if (c.length) {
      EXPECT_EQ(ReadFile(path).size(), *c.length) << "a flag write keeps the file's length";
    }
  }
}

TEST_F(DbFileHeaderTest, SetFlag1OnReadOnlyFileFailsToOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string path = PathOf("readonly.usr");
  WriteFile(path, FileWithMagic(176));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  CDBFileHeader header(path);
  EXPECT_FALSE(header.SetFlag1(0x40));
  EXPECT_EQ(header.GetError(), kDbHeaderOpenFailed);
  EXPECT_FALSE(header.ResetFlag1(0x40));
  EXPECT_EQ(header.GetError(), kDbHeaderOpenFailed);
}

TEST_F(DbFileHeaderTest, Flag1WithoutFileFails) {
  CDBFileHeader header;
  std::uint8_t flag1 = 0;
  EXPECT_FALSE(header.ReadFlag1(flag1));
  EXPECT_FALSE(header.SetFlag1(0x20));
  EXPECT_FALSE(header.ResetFlag1(0x20));
}

TEST(Flag1BitsTest, BitsOfEachRange) {
  EXPECT_EQ(Flag1BitsOfRange(0), 0xE0);  // whole database
  EXPECT_EQ(Flag1BitsOfRange(1), 0x40);  // LCR
  EXPECT_EQ(Flag1BitsOfRange(2), 0x20);  // SPD
}

// --- Layout ------------------------------------------------------------------------------------

TEST_F(DbFileHeaderTest, LayoutFollowsSystemAndDbSizeType) {
  struct Case {
    int system_type;
    int db_size_type;
    std::uint32_t base;
    std::uint32_t size;
  };
  const std::vector<Case> cases = {
      {0, 0, 0x10000000, 0x170000}, {0, 1, 0x10000000, 0x190000},
      {0, 2, 0x10000000, 0x1C0000}, {0, 3, 0x10000000, 0x192000},  // sizes of the TCP-only types
      {1, 0, 0x10000000, 0x280000}, {1, 1, 0x10000000, 0x280000},
      {1, 3, 0x10000000, 0x280000}, {2, 0, 0x01000000, 0x90000},
      {2, 1, 0x01000000, 0xB0000},  {2, 2, 0x01000000, 0xD0000},
      {2, 3, 0x01000000, 0xD0000},  {3, 0, 0x01000000, 0x80000},
      {3, 1, 0x01000000, 0x80000},  {4, 0, 0x01000000, 0x80000},
      {4, 2, 0x01000000, 0x80000},  {5, 0, 0x01000000, 0x100000},
      {5, 1, 0x01000000, 0x100000}, {6, 0, 0x01000000, 0x100000},
      {6, 3, 0x01000000, 0x100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "System Type " << c.system_type << ", DB Size Type " << c.db_size_type);
    SetSystem(c.system_type, c.db_size_type);
    const CDBFileHeader with_file(PathOf("layout.usr"));
    EXPECT_EQ(with_file.DbBaseAddress(), c.base);
    EXPECT_EQ(with_file.DbSize(), c.size);
    const CDBFileHeader without_file;
    EXPECT_EQ(without_file.DbBaseAddress(), c.base);
    EXPECT_EQ(without_file.DbSize(), c.size);
  }
}

TEST_F(DbFileHeaderTest, LayoutWithoutSettingsIsTheSmallZel300) {
  const CDBFileHeader header;
  EXPECT_EQ(header.DbBaseAddress(), 0x10000000u);
  EXPECT_EQ(header.DbSize(), 0x170000u);
}

TEST_F(DbFileHeaderTest, LayoutIsReadWhenTheObjectIsMade) {
  SetSystem(2, 0);
  CDBFileHeader header;
  SetSystem(0, 1);
  EXPECT_EQ(header.DbSize(), 0x90000u);
  header.InitLayout();
  EXPECT_EQ(header.DbBaseAddress(), 0x10000000u);
  EXPECT_EQ(header.DbSize(), 0x190000u);
}

TEST_F(DbFileHeaderTest, BlockDataLiesBehindTheHeaderAtItsDistanceFromTheBase) {
  SetSystem(2, 2);
  const CDBFileHeader zel100;
  EXPECT_EQ(zel100.BlockFileOffset(0x01000000), 176u);
  EXPECT_EQ(zel100.BlockFileOffset(0x01006BB0), 176u + 0x6BB0u);

  SetSystem(0, 0);
  const CDBFileHeader zel300;
  EXPECT_EQ(zel300.BlockFileOffset(0x10091000), 176u + 0x91000u);
}

// --- Block lookups -----------------------------------------------------------------------------

// The first pair of each block list by system type and list index; nullopt where the layout has no
// list at that index.
struct Pair {
  std::uint32_t address;
  std::uint32_t size;
};
const std::optional<Pair> kFirstPairs[7][4] = {
    {Pair{0x10000000, 0x170000}, Pair{0x10000000, 0x190000}, Pair{0x10000000, 0x1C0000}, Pair{0x10000000, 0x192000}},
    {Pair{0x10000000, 0x280000}, Pair{0x10000000, 0x300000}, Pair{0x10000000, 0x305000}, std::nullopt},
    {Pair{0x01000000, 0x90000}, Pair{0x01000000, 0xB0000}, Pair{0x01000000, 0xD0000}, std::nullopt},
    {Pair{0x01000000, 0x80000}, Pair{0x01000000, 0x80000}, Pair{0x01000000, 0x80000}, std::nullopt},
    {Pair{0x01000000, 0x80000}, Pair{0x01000000, 0x80000}, Pair{0x01000000, 0x80000}, std::nullopt},
    {Pair{0x01000000, 0x100000}, Pair{0x01000000, 0x100000}, Pair{0x01000000, 0x100000}, std::nullopt},
    {Pair{0x01000000, 0x100000}, Pair{0x01000000, 0x100000}, Pair{0x01000000, 0x100000}, std::nullopt},
};

std::optional<Pair> FirstPair(int system_type, int index) {
  if (index < 0 || index > 3) return std::nullopt;
  return kFirstPairs[system_type][index];
}

TEST_F(DbFileHeaderTest, BlockLookupGrid) {
  for (int system_type = 0; system_type <= 6; ++system_type) {
    for (int db_size_type = 0; db_size_type <= 3; ++db_size_type) {
      SetSystem(system_type, db_size_type);
      const CDBFileHeader header;
      for (int range = 0; range <= 2; ++range) {
        SCOPED_TRACE(testing::Message() << "System Type " << system_type << ", DB Size Type " << db_size_type
                                        << ", range " << range);
        // ZEL-300E picks its address list by the range alone; every other lookup adds the size type.
        const auto address_pair = FirstPair(system_type, system_type == 1 ? range : db_size_type + range);
        const auto size_pair = FirstPair(system_type, db_size_type + range);

        int count = 0;
        EXPECT_TRUE(header.GetBlockCount(range, count));
        EXPECT_EQ(count, 1);

        std::uint32_t address = 0xFFFFFFFF;
        EXPECT_EQ(header.GetBlockAddress(range, address, 0), address_pair.has_value());
        if (address_pair) {
          EXPECT_EQ(address, address_pair->address);
        }

        std::uint32_t size = 0xFFFFFFFF;
        EXPECT_EQ(header.GetBlockSize(range, size, 0), size_pair.has_value());
        if (size_pair) {
          EXPECT_EQ(size, size_pair->size);
        }
      }
    }
  }
}

TEST_F(DbFileHeaderTest, BlockLookupExamples) {
  struct Case {
    const char* name;
    int system_type;
    int db_size_type;
    int range;
    std::optional<Pair> block;  // none: the lookup fails
  };
  const std::vector<Case> cases = {
      {"ZEL-100, size type 1, SPD", 2, 1, 2, std::nullopt},
      {"ZEL-100, size type 0, SPD", 2, 0, 2, Pair{0x01000000, 0xD0000}},
      {"ZEL-300E, size type 1, whole", 1, 1, 0, Pair{0x10000000, 0x300000}},
      {"ZEL-300, size type 1, whole", 0, 1, 0, Pair{0x10000000, 0x190000}},
      {"ZEL-300, size type 3, whole", 0, 3, 0, Pair{0x10000000, 0x192000}},
      {"ZEL-300, size type 2, LCR", 0, 2, 1, Pair{0x10000000, 0x192000}},
      {"ZEL-20, size type 1, SPD", 3, 1, 2, std::nullopt},
      {"TOVE BRIX IP, size type 0, SPD", 6, 0, 2, Pair{0x01000000, 0x100000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSystem(c.system_type, c.db_size_type);
    const CDBFileHeader header;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    const bool found = header.GetBlockAddress(c.range, address, 0) && header.GetBlockSize(c.range, size, 0);
    ASSERT_EQ(found, c.block.has_value());
    if (c.block) {
      EXPECT_EQ(address, c.block->address);
      EXPECT_EQ(size, c.block->size);
    }
  }
}

TEST_F(DbFileHeaderTest, RangesOutsideZeroToTwoFail) {
  SetSystem(5, 0);
  const CDBFileHeader header;
  for (const int range : {-1, 3, 4, 100}) {
    SCOPED_TRACE(testing::Message() << "range " << range);
    int count = 7;
    std::uint32_t address = 7;
    std::uint32_t size = 7;
    EXPECT_FALSE(header.GetBlockCount(range, count));
    EXPECT_FALSE(header.GetBlockAddress(range, address, 0));
    EXPECT_FALSE(header.GetBlockSize(range, size, 0));
  }
}

TEST_F(DbFileHeaderTest, BlockLookupsReadTheSettingsAtEachCall) {
  // The negotiation writes "DB Size Type" after the session made its header object.
  SetSystem(0, 0);
  const CDBFileHeader header;
  std::uint32_t size = 0;
  ASSERT_TRUE(header.GetBlockSize(0, size, 0));
  EXPECT_EQ(size, 0x170000u);

  store_.Write(settings::kDbSizeType, 1);
  ASSERT_TRUE(header.GetBlockSize(0, size, 0));
  EXPECT_EQ(size, 0x190000u);

  store_.Write(settings::kSystemType, 2);
  std::uint32_t address = 0;
  ASSERT_TRUE(header.GetBlockAddress(0, address, 0));
  EXPECT_EQ(address, 0x01000000u);
  EXPECT_FALSE(header.GetBlockSize(2, size, 0));
}

}  // namespace db_file_header_test
