// Frame dumps: the trace form of bytes on a link, with passwords masked and the length bounded.
#include "engine/core/frame_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/frames.h"

namespace frame_dump_test {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

Bytes Of(const MaintenanceFrame& frame) { return Bytes(frame.Bytes().begin(), frame.Bytes().end()); }

// The registered secrets are process-wide: each test starts and ends without any.
class FrameDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDumpSecrets({}); }
  void TearDown() override { SetDumpSecrets({}); }
};

TEST_F(FrameDumpTest, PrefixThenEachByteAsLowercaseHex) {
  struct Case {
    const char* prefix;
    Bytes bytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"WriteData[13]:",
       Of(BuildDatabaseInf(0x10000000, 0x170000)),
       "WriteData[13]: 02 10 21 08 10 00 00 00 00 17 00 00 03"},
      {"ReadData[8]:", {0x02, 0x10, 0x15, 0x03, 0x41, 0x03, 0x42, 0x03}, "ReadData[8]: 02 10 15 03 41 03 42 03"},
      {"WriteData[8]:",
       Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0xABCD)),
       "WriteData[8]: 02 11 10 03 11 ab cd 03"},
      {"ReadData[4]:", {0xFF, 0xEE, 0x0A, 0x00}, "ReadData[4]: ff ee 0a 00"},
      {"ReadData[0]:", {}, "ReadData[0]:"},
      {"", {0x7F}, " 7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatFrameDump(c.prefix, c.bytes), c.expected);
  }
}

// The administrator password travels in PASSWORD_REQ; its four bytes never reach the trace file,
// alone or among the other frames of one flush.
TEST_F(FrameDumpTest, PasswordRequestPayloadIsMasked) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"PASSWORD_REQ", Of(BuildPasswordReq({'1', '2', '3', '4'})), "W: 02 10 18 04 ** ** ** ** 03"},
      // A password that itself looks like the start of a PASSWORD_REQ hides only itself, not the
      // frames behind it.
      {"password bytes that look like a PASSWORD_REQ",
       Join({Of(BuildPasswordReq({0x02, 0x10, 0x18, 0x04})), Of(BuildVersionReq())}),
       "W: 02 10 18 04 ** ** ** ** 03 02 10 14 03"},
      {"among other frames",
       Join({Of(BuildServiceReq(SERVICE_DB_UPLOAD)), Of(BuildPasswordReq({'a', 'b', 'c', 'd'})), Of(BuildVersionReq())}),
       "W: 02 10 11 01 12 03 02 10 18 04 ** ** ** ** 03 02 10 14 03"},
      {"empty password: nothing to mask",
       Join({Of(BuildPasswordReq({0, 0, 0, 0})), Of(BuildVersionReq())}),
       "W: 02 10 18 00 03 02 10 14 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatFrameDump("W:", c.bytes), c.expected);
  }
}

// The console password goes out as plain console text and the exchange may echo it: wherever a
// registered secret stands in a dump, its bytes are masked.
TEST_F(FrameDumpTest, RegisteredSecretsAreMaskedWhereverTheyOccur) {
  SetDumpSecrets({"abcdef", "", "xyz"});
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"console password sent", Text("abcdef\r"), "W: ** ** ** ** ** ** 0d"},
      {"echoed after the prompt",
       Text("PASSWORD: abcdef\r\n"),
       "W: 50 41 53 53 57 4f 52 44 3a 20 ** ** ** ** ** ** 0d 0a"},
      {"twice", Text("abcdefabcdef"), "W: ** ** ** ** ** ** ** ** ** ** ** **"},
      {"second secret", Text("-xyz-"), "W: 2d ** ** ** 2d"},
      {"part of a secret is not masked", Text("abcde"), "W: 61 62 63 64 65"},
      {"secret inside a frame", Join({{0x02, 0x14}, Text("abcdef"), {0x03}}), "W: 02 14 ** ** ** ** ** ** 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatFrameDump("W:", c.bytes), c.expected);
  }
}

TEST_F(FrameDumpTest, OverlappingOccurrencesAreAllMasked) {
  SetDumpSecrets({"abab"});
  EXPECT_EQ(FormatFrameDump("W:", Text("xababab")), "W: 78 ** ** ** ** ** **");
}

TEST_F(FrameDumpTest, SettingSecretsReplacesThePreviousOnes) {
  SetDumpSecrets({"abcdef"});
  SetDumpSecrets({"zz"});
  EXPECT_EQ(FormatFrameDump("W:", Text("abcdefzz")), "W: 61 62 63 64 65 66 ** **");
  SetDumpSecrets({});
  EXPECT_EQ(FormatFrameDump("W:", Text("zz")), "W: 7a 7a");
}

// A dump is bounded: the bytes that fit whole are shown in order, the rest are left out.
TEST_F(FrameDumpTest, LongDumpKeepsTheBytesThatFit) {
  Bytes bytes(2000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::string prefix = "WriteData[2000]:";
  std::string unbounded = prefix;
  for (const std::uint8_t byte : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", byte);
    unbounded += hex;
  }
  const std::size_t fitting = (kMaxDumpChars - prefix.size()) / 3;
  ASSERT_LT(fitting, bytes.size());

  const std::string dump = FormatFrameDump(prefix, bytes);
  EXPECT_LE(dump.size(), kMaxDumpChars);
  EXPECT_EQ(dump, unbounded.substr(0, prefix.size() + 3 * fitting));
}

TEST_F(FrameDumpTest, LongDumpStillMasksSecrets) {
  SetDumpSecrets({"abcdef"});
  const std::string prefix = "W:";
  const std::size_t fitting = (kMaxDumpChars - prefix.size()) / 3;
  // A PASSWORD_REQ at the start, and the console password straddling the end of what fits.
  Bytes bytes = Of(BuildPasswordReq({'1', '2', '3', '4'}));
  bytes.resize(fitting - 3, 0x20);
  const Bytes tail = Text("abcdef");
  bytes.insert(bytes.end(), tail.begin(), tail.end());

  const std::string dump = FormatFrameDump(prefix, bytes);
  ASSERT_EQ(dump.size(), prefix.size() + 3 * fitting);
  EXPECT_EQ(dump.substr(0, 29), "W: 02 10 18 04 ** ** ** ** 03");
  EXPECT_EQ(dump.substr(dump.size() - 12), " 20 ** ** **");
}

}  // namespace frame_dump_test
