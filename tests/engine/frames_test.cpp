// Maintenance frames: the exact bytes of every frame the PC sends, the acceptance rule for received
// candidates under both programs' rules, and the small operations that test and unpack a frame.
#include "engine/core/frames.h"

#include <gtest/gtest.h>

#include "byte_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/program_variant.h"

namespace frames_test {

using Bytes = std::vector<std::uint8_t>;

// Holds bytes in a heap block of exactly their size, so that a read past the end is caught by the
// address sanitizer (a vector may keep spare capacity behind its bytes).
class ExactBytes {
 public:
  explicit ExactBytes(const Bytes& bytes)
      : data_(std::make_unique<std::uint8_t[]>(bytes.size())), size_(bytes.size()) {
    if (size_ > 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  [[nodiscard]] std::span<const std::uint8_t> Span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

Bytes Concat(const Bytes& head, std::size_t filler_count, std::uint8_t filler, const Bytes& tail) {
  Bytes bytes = head;
  bytes.insert(bytes.end(), filler_count, filler);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(FramesTest, FramesThePcSendsHaveTheirExactBytes) {
  struct Case {
    const char* name;
    MaintenanceFrame frame;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"SERVICE_REQ upload", BuildServiceReq(SERVICE_DB_UPLOAD), {0x02, 0x10, 0x11, 0x01, 0x12, 0x03}},
      {"SERVICE_REQ download", BuildServiceReq(SERVICE_DB_DOWNLOAD), {0x02, 0x10, 0x11, 0x01, 0x13, 0x03}},
      {"SERVICE_REQ upgrade", BuildServiceReq(SERVICE_SW_UPGRADE), {0x02, 0x10, 0x11, 0x01, 0x11, 0x03}},
      {"VERSION_REQ", BuildVersionReq(), {0x02, 0x10, 0x14, 0x03}},
      {"SERVICE_START_REQ upload", BuildServiceStartReq(SERVICE_DB_UPLOAD), {0x02, 0x10, 0x16, 0x01, 0x12, 0x03}},
      {"SERVICE_START_REQ upgrade", BuildServiceStartReq(SERVICE_SW_UPGRADE), {0x02, 0x10, 0x16, 0x01, 0x11, 0x03}},
      {"PASSWORD_REQ with password",
       BuildPasswordReq({'1', '2', '3', '4'}),
       {0x02, 0x10, 0x18, 0x04, 0x31, 0x32, 0x33, 0x34, 0x03}},
      // Password bytes that look like frame delimiters still go out as they are: no escaping.
      {"PASSWORD_REQ with STX and ETX in password",
       BuildPasswordReq({0x02, 0x03, 0x00, 0xFF}),
       {0x02, 0x10, 0x18, 0x04, 0x02, 0x03, 0x00, 0xFF, 0x03}},
      {"PASSWORD_REQ without password", BuildPasswordReq({0, 0, 0, 0}), {0x02, 0x10, 0x18, 0x00, 0x03}},
      // Only the first byte decides whether there is a password.
      {"PASSWORD_REQ first byte 0", BuildPasswordReq({0, 'a', 'b', 'c'}), {0x02, 0x10, 0x18, 0x00, 0x03}},
      {"DATABASE_INF",
       BuildDatabaseInf(0x10000000, 0x170000),
       {0x02, 0x10, 0x21, 0x08, 0x10, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x03}},
      {"DATABASE_INF byte order",
       BuildDatabaseInf(0x12345678, 0x9ABCDEF0),
       {0x02, 0x10, 0x21, 0x08, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x03}},
      {"CHECKSUM_INF image",
       BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0xBE1F),
       {0x02, 0x11, 0x10, 0x03, 0x11, 0xBE, 0x1F, 0x03}},
      {"CHECKSUM_INF image, checksum bytes are ETX and STX",
       BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0x0302),
       {0x02, 0x11, 0x10, 0x03, 0x11, 0x03, 0x02, 0x03}},
      {"CHECKSUM_INF boot ROM",
       BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_BOOT_ROM, 0),
       {0x02, 0x11, 0x10, 0x03, 0x10, 0x00, 0x00, 0x03}},
      {"RESTART_REQ", BuildRestartReq(SERVICE_SW_UPGRADE), {0x02, 0x11, 0x13, 0x01, 0x10, 0x03}},
      {"FLASH_UP_REQ", BuildFlashUpReq(SERVICE_SW_UPGRADE), {0x02, 0x11, 0x18, 0x03}},
      {"SERVICE_END_INF upload with reset",
       BuildServiceEndInf(SERVICE_DB_UPLOAD, 1),
       {0x02, 0xFF, 0x10, 0x02, 0x12, 0x01, 0x03}},
      {"SERVICE_END_INF download without reset",
       BuildServiceEndInf(SERVICE_DB_DOWNLOAD, 0),
       {0x02, 0xFF, 0x10, 0x02, 0x13, 0x00, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.frame.Overflowed());
    EXPECT_EQ(Hex(c.frame.Bytes()), Hex(c.expected));
  }
}

TEST(FramesTest, DataFrameCarriesUpTo255PayloadBytes) {
  const Bytes payload(255, 0x5A);
  const MaintenanceFrame frame = BuildDataFrame(CLASS_CONTROL, VERSION_INF, payload);
  ASSERT_FALSE(frame.Overflowed());
  ASSERT_EQ(frame.size(), 260u);
  const std::span<const std::uint8_t> bytes = frame.Bytes();
  EXPECT_EQ(Hex(bytes.first(4)), "02 10 15 ff");
  EXPECT_EQ(Hex(bytes.subspan(4, 255)), Hex(payload));
  EXPECT_EQ(bytes[259], ETX);
}

// The acceptance grid: each candidate with its verdict under dbferry's and swlift's frame rules.
TEST(FramesTest, IsValidFrameFollowsEachProgramsRules) {
  struct Case {
    const char* name;
    Bytes candidate;
    bool dbferry;
    bool swlift;
  };
  const Bytes db_res_payload(8, 0x00);
  const std::vector<Case> cases = {
      // Control class, types without data: exactly four bytes.
      {"NEGO_START", {0x02, 0x10, 0x10, 0x03}, true, true},
      {"NEGO_START with a length byte", {0x02, 0x10, 0x10, 0x00, 0x03}, false, false},
      {"PASSWORD_ACK", {0x02, 0x10, 0x19, 0x03}, true, true},
      {"PASSWORD_NACK", {0x02, 0x10, 0x20, 0x03}, true, true},
      {"unknown control type without data", {0x02, 0x10, 0x7F, 0x03}, true, true},
      // Control class, data-carrying types: total = length + 5.
      {"SERVICE_ACK", {0x02, 0x10, 0x12, 0x01, 0x12, 0x03}, true, true},
      {"SERVICE_ACK length too small", {0x02, 0x10, 0x12, 0x00, 0x12, 0x03}, false, false},
      {"SERVICE_ACK length too big", {0x02, 0x10, 0x12, 0x02, 0x12, 0x03}, false, false},
      {"SERVICE_ACK as four bytes", {0x02, 0x10, 0x12, 0x03}, false, false},
      {"SERVICE_NACK", {0x02, 0x10, 0x13, 0x01, 0x12, 0x03}, true, true},
      {"VERSION_INF with ETX in payload", {0x02, 0x10, 0x15, 0x03, 0x41, 0x03, 0x42, 0x03}, true, true},
      {"VERSION_INF cut at its length byte", {0x02, 0x10, 0x15, 0x03}, false, false},
      {"VERSION_INF cut at a payload ETX", {0x02, 0x10, 0x15, 0x03, 0x41, 0x03}, false, false},
      {"VERSION_INF empty", {0x02, 0x10, 0x15, 0x00, 0x03}, true, true},
      {"START_ACK", {0x02, 0x10, 0x17, 0x01, 0x00, 0x03}, true, true},
      // DATABASE_INF and DATABASE_RES carry data for dbferry only; swlift takes them as 4-byte frames.
      {"DATABASE_RES", Concat({0x02, 0x10, 0x22, 0x08}, 8, 0x00, {0x03}), true, false},
      {"DATABASE_RES as four bytes", {0x02, 0x10, 0x22, 0x03}, false, true},
      {"DATABASE_INF", {0x02, 0x10, 0x21, 0x08, 0x10, 0, 0, 0, 0, 0x17, 0, 0, 0x03}, true, false},
      {"DATABASE_INF as four bytes", {0x02, 0x10, 0x21, 0x03}, false, true},
      // Service class 0x11 (software upgrade): valid in both programs.
      {"CHECKSUM_ACK", {0x02, 0x11, 0x11, 0x01, 0x00, 0x03}, true, true},
      {"CHECKSUM_NACK", {0x02, 0x11, 0x12, 0x01, 0x00, 0x03}, true, true},
      {"RESTART_ACK", {0x02, 0x11, 0x14, 0x01, 0x00, 0x03}, true, true},
      {"DATA_ACK", {0x02, 0x11, 0x16, 0x01, 0x07, 0x03}, true, true},
      {"DATA_NACK", {0x02, 0x11, 0x17, 0x01, 0x07, 0x03}, true, true},
      {"RESTART_ACK as four bytes", {0x02, 0x11, 0x14, 0x03}, false, false},
      {"FLASH_UP_ACK", {0x02, 0x11, 0x19, 0x03}, true, true},
      {"CHECKSUM_INF as four bytes", {0x02, 0x11, 0x10, 0x03}, true, true},
      {"CHECKSUM_INF with data", {0x02, 0x11, 0x10, 0x03, 0x11, 0x00, 0x00, 0x03}, false, false},
      {"DATA_PC with data", {0x02, 0x11, 0x15, 0x01, 0x00, 0x03}, false, false},
      {"FLASH_UP_ACK with a length byte", {0x02, 0x11, 0x19, 0x00, 0x03}, false, false},
      // Service classes 0x12 and 0x13 (database upload and download): dbferry only.
      {"upload CHECKSUM_ACK", {0x02, 0x12, 0x11, 0x01, 0x00, 0x03}, true, false},
      {"upload FLASH_UP_ACK", {0x02, 0x12, 0x19, 0x03}, true, false},
      {"download RESTART_ACK", {0x02, 0x13, 0x14, 0x01, 0x00, 0x03}, true, false},
      {"download FLASH_UP_ACK", {0x02, 0x13, 0x19, 0x03}, true, false},
      // Service end, packet failure and the USB console wrapper never come over serial or TCP.
      {"SERVICE_END_INF", {0x02, 0xFF, 0x10, 0x02, 0x12, 0x01, 0x03}, false, false},
      {"class 0xFF four bytes", {0x02, 0xFF, 0x10, 0x03}, false, false},
      {"class 0xFF with data", {0x02, 0xFF, 0x12, 0x01, 0x00, 0x03}, false, false},
      {"PACKET_FAIL", {0x02, 0xEE, 0x10, 0x03}, false, false},
      {"class 0xEE with data", {0x02, 0xEE, 0x10, 0x01, 0x00, 0x03}, false, false},
      {"class 0xEE data type", {0x02, 0xEE, 0x12, 0x01, 0x00, 0x03}, false, false},
      {"console wrapper class", {0x02, 0x14, 0x10, 0x03}, false, false},
      {"unknown class", {0x02, 0x20, 0x10, 0x03}, false, false},
      // Shorter than any frame.
      {"empty", {}, false, false},
      {"STX alone", {0x02}, false, false},
      {"STX ETX", {0x02, 0x03}, false, false},
      {"three bytes", {0x02, 0x10, 0x03}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactBytes candidate(c.candidate);
    {
      platform::ScopedProgramVariant variant(platform::kDbferryVariant);
      EXPECT_EQ(IsValidFrame(candidate.Span()), c.dbferry) << "dbferry";
    }
    {
      platform::ScopedProgramVariant variant(platform::kSwliftVariant);
      EXPECT_EQ(IsValidFrame(candidate.Span()), c.swlift) << "swlift";
    }
  }
}

TEST(FramesTest, IsFrameOfTypeComparesClassAndType) {
  struct Case {
    const char* name;
    Bytes frame;
    std::uint8_t frame_class;
    std::uint8_t type;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"VERSION_INF", {0x02, 0x10, 0x15, 0x01, 0x41, 0x03}, CLASS_CONTROL, VERSION_INF, true},
      {"other type", {0x02, 0x10, 0x15, 0x01, 0x41, 0x03}, CLASS_CONTROL, SERVICE_ACK, false},
      {"other class", {0x02, 0x10, 0x15, 0x01, 0x41, 0x03}, SERVICE_SW_UPGRADE, VERSION_INF, false},
      {"class and type swapped", {0x02, 0x12, 0x10, 0x03}, CLASS_CONTROL, SERVICE_ACK, false},
      {"CHECKSUM_ACK of the upgrade service",
       {0x02, 0x11, 0x11, 0x01, 0x00, 0x03},
       SERVICE_SW_UPGRADE,
       CHECKSUM_ACK,
       true},
      {"CHECKSUM_ACK of another service", {0x02, 0x12, 0x11, 0x01, 0x00, 0x03}, SERVICE_SW_UPGRADE, CHECKSUM_ACK, false},
      {"FLASH_UP_ACK", {0x02, 0x11, 0x19, 0x03}, SERVICE_SW_UPGRADE, FLASH_UP_ACK, true},
      // Too short to hold a type byte: no match, and nothing read past the end.
      {"two bytes", {0x02, 0x10}, CLASS_CONTROL, 0x00, false},
      {"one byte", {0x02}, 0x00, 0x00, false},
      {"empty", {}, 0x00, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactBytes frame(c.frame);
    EXPECT_EQ(IsFrameOfType(frame.Span(), c.frame_class, c.type), c.expected);
  }
}

// The waiting steps unpack the exchange's version text into a 60-byte text. The length byte comes
// from the exchange and is not trusted: the copy is bounded by the frame and by the text.
TEST(FramesTest, CopyFramePayloadStaysWithinFrameAndText) {
  constexpr std::size_t kTextBytes = 60;
  struct Case {
    const char* name;
    Bytes frame;
    int expected_length;
  };
  const std::vector<Case> cases = {
      {"VERSION_INF with ETX bytes in payload", {0x02, 0x10, 0x15, 0x03, 0x41, 0x03, 0x42, 0x03}, 3},
      {"empty payload", {0x02, 0x10, 0x15, 0x00, 0x03}, 0},
      {"full frame window: 59 bytes", Concat({0x02, 0x10, 0x15, 59}, 59, 'v', {0x03}), 59},
      {"length byte larger than the frame", {0x02, 0x10, 0x15, 0x0A, 'a', 'b', 'c', 0x03}, 3},
      {"length byte 255 in a full window", Concat({0x02, 0x10, 0x15, 0xFF}, 59, 'v', {0x03}), 59},
      {"frame larger than the text", Concat({0x02, 0x10, 0x15, 100}, 100, 'v', {0x03}), 59},
      {"length byte smaller than the frame", {0x02, 0x10, 0x15, 0x01, 'a', 'b', 'c', 0x03}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactBytes frame(c.frame);
    auto text = std::make_unique<char[]>(kTextBytes);
    std::memset(text.get(), '#', kTextBytes);
    int length = -1;
    EXPECT_TRUE(CopyFramePayload(frame.Span(), length, std::span<char>(text.get(), kTextBytes)));
    ASSERT_EQ(length, c.expected_length);
    EXPECT_EQ(std::memcmp(text.get(), c.frame.data() + 4, static_cast<std::size_t>(length)), 0);
    EXPECT_EQ(text[static_cast<std::size_t>(length)], '\0');
  }
}

TEST(FramesTest, CopyFramePayloadIntoSmallTextKeepsRoomForNul) {
  const ExactBytes frame({0x02, 0x10, 0x15, 0x05, 'h', 'e', 'l', 'l', 'o', 0x03});
  auto text = std::make_unique<char[]>(3);
  int length = -1;
  EXPECT_TRUE(CopyFramePayload(frame.Span(), length, std::span<char>(text.get(), 3)));
  EXPECT_EQ(length, 2);
  EXPECT_STREQ(text.get(), "he");
}

TEST(FramesTest, CopyFramePayloadRefusesFrameWithoutLengthByte) {
  for (const Bytes& bytes : {Bytes{0x02, 0x10, 0x19, 0x03}, Bytes{0x02, 0x10, 0x15}, Bytes{}}) {
    SCOPED_TRACE(Hex(bytes));
    const ExactBytes frame(bytes);
    char text[60];
    std::memset(text, '#', sizeof text);
    int length = -1;
    EXPECT_FALSE(CopyFramePayload(frame.Span(), length, text));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text[0], '\0');
  }
}

TEST(FramesTest, CopyFramePayloadRefusesEmptyText) {
  const ExactBytes frame({0x02, 0x10, 0x15, 0x01, 'a', 0x03});
  int length = -1;
  EXPECT_FALSE(CopyFramePayload(frame.Span(), length, std::span<char>()));
  EXPECT_EQ(length, 0);
}

}  // namespace frames_test
