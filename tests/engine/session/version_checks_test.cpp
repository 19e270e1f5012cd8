// What the exchange's version text decides: whether it is the chosen system, whether a database
// file may be uploaded to it, "Version Type", and "DB Size Type" by the serial rule and by the TCP
// rule. Characters are counted from 0; one beyond the end of a text matches nothing.
#include "engine/session/version_checks.h"

#include <gtest/gtest.h>

#include "platform/program_variant.h"

#include <optional>
#include <string>
#include <vector>

namespace version_checks_test {

// dbferry's "System Type" numbering.
SystemKind DbSystemKind(int system_type) { return platform::kDbferryVariant.SystemKindOf(system_type); }

TEST(VersionChecksTest, DbferrySystemTypesNameTheirFamilies) {
  struct Case {
    int system_type;
    SystemKind kind;
  };
  const std::vector<Case> cases = {
      {0, SystemKind::kZel300},   {1, SystemKind::kZel300Exp}, {2, SystemKind::kZel100},
      {3, SystemKind::kZel20},    {4, SystemKind::kToveBrix},  {5, SystemKind::kZel60},
      {6, SystemKind::kToveBrixIp}, {7, SystemKind::kUnknown},  {-1, SystemKind::kUnknown},
      {100, SystemKind::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system_type);
    EXPECT_EQ(DbSystemKind(c.system_type), c.kind);
  }
}

TEST(VersionChecksTest, SwliftNumbersZel100BeforeZel300Exp) {
  struct Case {
    int system_type;
    SystemKind kind;
  };
  const std::vector<Case> cases = {
      {0, SystemKind::kZel300},   {1, SystemKind::kZel100},    {2, SystemKind::kZel300Exp},
      {3, SystemKind::kZel20},    {4, SystemKind::kToveBrix},  {5, SystemKind::kZel60},
      {6, SystemKind::kToveBrixIp}, {7, SystemKind::kUnknown}, {-1, SystemKind::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system_type);
    EXPECT_EQ(platform::kSwliftVariant.SystemKindOf(c.system_type), c.kind);
  }
  // The same version text passes or fails by the family, whatever number the program gives it.
  EXPECT_EQ(SystemMismatchMessage(platform::kSwliftVariant.SystemKindOf(1), "QT90"), "");
  EXPECT_EQ(SystemMismatchMessage(platform::kSwliftVariant.SystemKindOf(2), "QT90"),
            "This is not ZEL-300 Exp system. Select the proper system again");
}

struct SystemCase {
  int system_type;  // dbferry's numbering
  std::string version;
  std::string message;  // empty: accepted
};

// The version text against the chosen system.
const std::vector<SystemCase> kSystemCases = {
    {0, "QT30P-A1.00", ""},
    {0, "QT80P-A1.00", ""},
    {0, "QT90P-A1.00", "This is not ZEL-300 system. Select the proper system again"},
    {0, "QT", "This is not ZEL-300 system. Select the proper system again"},
    {1, "QT60P-A1.00", ""},
    {1, "QT62P-A1.00", ""},
    {1, "QT61P-A1.00", "This is not ZEL-300 Exp system. Select the proper system again"},
    {1, "QT66P-A1.00", "This is not ZEL-300 Exp system. Select the proper system again"},
    {1, "QT30P-A1.00", "This is not ZEL-300 Exp system. Select the proper system again"},
    {1, "QT6", "This is not ZEL-300 Exp system. Select the proper system again"},
    {2, "QT90P-A1.00", ""},
    {2, "QT91P-A1.00", ""},
    {2, "QT30P-A1.00", "This is not ZEL-100 system. Select the proper system again"},
    {3, "QT66P-A1.00", ""},
    {3, "QT67P-A1.00", ""},
    {3, "QT60P-A1.00", "This is not ZEL-20 system. Select the proper system again"},
    {3, "QT86P-A1.00", "This is not ZEL-20 system. Select the proper system again"},
    {4, "QT84P-A1.00", ""},
    {4, "QT88P-A1.00", "This is not TOVE BRIX system. Select the proper system again"},
    {4, "QT64P-A1.00", "This is not TOVE BRIX system. Select the proper system again"},
    {5, "QT88P-A1.00", ""},
    {5, "QT84P-A1.00", "This is not ZEL-60 system. Select the proper system again"},
    {5, "QT8", "This is not ZEL-60 system. Select the proper system again"},
    {6, "QT68P-A1.00", ""},
    {6, "QT88P-A1.00", "This is not TOVE BRIX IP system. Select the proper system again"},
    {6, "QT66P-A1.00", "This is not TOVE BRIX IP system. Select the proper system again"},
    {7, "anything", ""},
    {7, "", ""},
    {-1, "QT30P-A1.00", ""},
};

TEST(VersionChecksTest, VersionTextMustBeThatOfTheChosenSystem) {
  for (const SystemCase& c : kSystemCases) {
    SCOPED_TRACE(testing::Message() << "System Type " << c.system_type << ", version \"" << c.version << "\"");
    EXPECT_EQ(SystemMismatchMessage(DbSystemKind(c.system_type), c.version), c.message);
  }
}

TEST(VersionChecksTest, FamiliesCheckTheVersionTextWhateverTheirNumber) {
  struct Case {
    SystemKind kind;
    std::string accepted;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {SystemKind::kZel300, "QT80", "QT60"},     {SystemKind::kZel300Exp, "QT62", "QT67"},
      {SystemKind::kZel100, "QT92", "QT82"},     {SystemKind::kZel20, "QT67", "QT68"},
      {SystemKind::kToveBrix, "QT84", "QT34"},   {SystemKind::kZel60, "QT88", "QT38"},
      {SystemKind::kToveBrixIp, "QT68", "QT60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(SystemMismatchMessage(c.kind, c.accepted), "");
    EXPECT_NE(SystemMismatchMessage(c.kind, c.refused), "");
  }
  EXPECT_EQ(SystemMismatchMessage(SystemKind::kUnknown, ""), "");
}

struct FileCase {
  int system_type;
  std::string file_version;  // h
  std::string version;       // v
  std::string message;
};

// A database file's exchange version text against the exchange it is to be uploaded to.
const std::vector<FileCase> kFileCases = {
    // Whatever the system, a QT60P file never goes to a QT61P exchange; this check comes first.
    {0, "QT30P-A1.00", "QT31P-A1.00", "You're not allowed to upload QT60P file to QT61P system"},
    {1, "QT60P-A1.00", "QT61P-A1.00", "You're not allowed to upload QT60P file to QT61P system"},
    {2, "QT90P-A1.00", "QT91P-A1.00", "You're not allowed to upload QT60P file to QT61P system"},
    {2, "QT30P-A1.00", "QT91P-A1.00", "You're not allowed to upload QT60P file to QT61P system"},
    {6, "QT60P-A1.00", "QT61P-A1.00", "You're not allowed to upload QT60P file to QT61P system"},
    {7, "QT60P-A1.00", "QT61P-A1.00", "You're not allowed to upload QT60P file to QT61P system"},
    // ZEL-300: Hotel and Office files, and files of other systems.
    {0, "QT30P-A1.00", "QT30P-A1.00", ""},
    {0, "QT80P-A1.00", "QT80P-A1.00", ""},
    {0, "QT30P-A1.00", "QT80P-A1.00", "This is ZEL-300 Hotel system. Select the Hotel file again"},
    {0, "QT80P-A1.00", "QT30P-A1.00", "This is ZEL-300 Office system. Select the Office file again"},
    {0, "QT90P-A1.00", "QT30P-A1.00", "This is not the DB File of ZEL-300 "},
    {0, "QT90P-A1.00", "QT80P-A1.00", "This is not the DB File of ZEL-300 "},
    {0, "QT", "QT30P-A1.00", "This is not the DB File of ZEL-300 "},
    // ZEL-300E: a file with h[3] '2' only goes to an exchange with v[3] '2'.
    {1, "QT60P-A1.00", "QT60P-A1.00", ""},
    {1, "QT60P-A1.00", "QT62P-A1.00", ""},
    {1, "QT62P-A1.00", "QT62P-A1.00", ""},
    {1, "QT62P-A1.00", "QT60P-A1.00", "This is not the DB File of ZEL-300 Exp "},
    {1, "QT30P-A1.00", "QT62P-A1.00", "This is not the DB File of ZEL-300 Exp "},
    // ZEL-100: Hotel and Office files.
    {2, "QT90P-A1.00", "QT90P-A1.00", ""},
    {2, "QT91P-A1.00", "QT91P-A1.00", ""},
    {2, "QT92P-A1.00", "QT92P-A1.00", ""},
    {2, "QT30P-A1.00", "QT90P-A1.00", "This is not the DB File of ZEL-100 "},
    {2, "QT90P-A1.00", "QT92P-A1.00", "This is Hotel system. Select the Hotel file again"},
    {2, "QT92P-A1.00", "QT90P-A1.00", "This is Office system. Select the Office file again"},
    // The other families accept files of their own kind only.
    {3, "QT66P-A1.00", "QT66P-A1.00", ""},
    {3, "QT67P-A1.00", "QT66P-A1.00", ""},
    {3, "QT68P-A1.00", "QT66P-A1.00", "This is not the DB File of ZEL-20 "},
    {4, "QT84P-A1.00", "QT84P-A1.00", ""},
    {4, "QT88P-A1.00", "QT84P-A1.00", "This is not the DB File of TOVE BRIX "},
    {5, "QT88P-A1.00", "QT88P-A1.00", ""},
    {5, "QT84P-A1.00", "QT88P-A1.00", "This is not the DB File of ZEL-60 "},
    {6, "QT68P-A1.00", "QT68P-A1.00", ""},
    {6, "QT66P-A1.00", "QT68P-A1.00", "This is not the DB File of TOVE BRIX IP "},
    {6, "QT6", "QT68P-A1.00", "This is not the DB File of TOVE BRIX IP "},
    // A system outside the list checks nothing else.
    {7, "xx", "yy", ""},
    {-1, "QT90P-A1.00", "QT30P-A1.00", ""},
};

TEST(VersionChecksTest, DbFileMustSuitTheExchange) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(testing::Message() << "System Type " << c.system_type << ", file \"" << c.file_version
                                    << "\", exchange \"" << c.version << "\"");
    EXPECT_EQ(DbFileMismatchMessage(DbSystemKind(c.system_type), c.file_version, c.version), c.message);
  }
}

TEST(VersionChecksTest, VersionTypeIsDecidedOnlyByZel100Texts) {
  struct Case {
    std::string version;
    std::optional<int> type;
  };
  const std::vector<Case> cases = {
      {"QT90P-A1.00", 0}, {"QT91P-A1.00", 1}, {"QT92P-A1.00", std::nullopt}, {"QT30P-A1.00", std::nullopt},
      {"QT31P-A1.00", std::nullopt}, {"QT9", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(VersionTypeOf(c.version), c.type);
  }
}

TEST(VersionChecksTest, DbSizeTypeFollowsTheSeventhCharacter) {
  struct Case {
    std::string version;
    int size_type;
  };
  const std::vector<Case> cases = {
      {"QT91P-A1.00", 0}, {"QT30P-B1.00", 0}, {"QT30P-11.00", 0}, {"QT30P-21.00", 0},
      {"QT30P-C1.00", 1}, {"QT30P-31.00", 1}, {"QT30P-a1.00", 1}, {"QT30P-A", 0},
      {"QT30P-", 1},      {"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(DbSizeTypeOf(c.version), c.size_type);
  }
}

TEST(VersionChecksTest, TcpDbSizeTypeFollowsItsOwnRules) {
  struct Case {
    std::string version;
    int system_type;
    int size_type;
  };
  const std::vector<Case> cases = {
      // v[6] '1', '2', 'A' or 'B': 0 whatever else.
      {"QT80P-A1800", 0, 0},
      {"QT80P-B1500", 0, 0},
      {"QT80P-11.00", 0, 0},
      {"QT80P-21900", 3, 0},
      // v[6] '3' or 'C' and v[8] '7', '8' or '9': 2.
      {"QT80P-C1800", 0, 2},
      {"QT30P-C1700", 0, 2},
      {"QT90P-31900", 2, 2},
      // v[6] '3' or 'C', another v[8]: 3 on System Type 0 with v[2] '8', else 1.
      {"QT80P-C1500", 0, 3},
      {"QT30P-C1500", 0, 1},
      {"QT80P-31.00", 0, 3},
      {"QT80P-C1500", 1, 1},
      {"QT80P-C1", 0, 3},
      {"QT30P-C1", 0, 1},
      // Any other v[6], or none: 0.
      {"QT80P-D1800", 0, 0},
      {"QT80P-c1800", 0, 0},
      {"QT80P-", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.version << "\", System Type " << c.system_type);
    EXPECT_EQ(TcpDbSizeTypeOf(c.version, DbSystemKind(c.system_type)), c.size_type);
  }
}

}  // namespace version_checks_test
