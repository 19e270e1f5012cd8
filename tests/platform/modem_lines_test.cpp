// The modem list in the settings, and which numbers may be dialled and how they reach the modem.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/memory_profile_store.h"
#include "platform/telephony/dial_string.h"
#include "platform/telephony/modem_lines.h"

namespace modem_lines_test {

namespace tel = platform::telephony;

TEST(ModemLines, ReadsLinesInOrderWithDefaultsAndEndsAtTheFirstGap) {
  platform::MemoryProfileStore profile;
  (void)profile.WriteString("Modems", "Line0Device", "/dev/ttyUSB0");
  (void)profile.WriteString("Modems", "Line0Name", "Desk modem");
  (void)profile.WriteString("Modems", "Line0Init", "AT&F E0");
  (void)profile.WriteString("Modems", "Line1Device", "/dev/ttyACM0");
  // Line 2 has no device: line 3 is not part of the list.
  (void)profile.WriteString("Modems", "Line2Name", "half a line");
  (void)profile.WriteString("Modems", "Line3Device", "/dev/ttyS3");

  const std::vector<tel::LineConfig> lines = tel::ReadModemLines(profile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].device_path, "/dev/ttyUSB0");
  EXPECT_EQ(lines[0].name, "Desk modem");
  EXPECT_EQ(lines[0].init_string, "AT&F E0");
  EXPECT_EQ(lines[1].device_path, "/dev/ttyACM0");
  EXPECT_EQ(lines[1].name, "/dev/ttyACM0");
  EXPECT_EQ(lines[1].init_string, "ATZ");
}

TEST(ModemLines, WritesAnExistingOrTheNextLineOnly) {
  platform::MemoryProfileStore profile;
  EXPECT_EQ(tel::WriteModemLine(profile, 0, {"First", "/dev/ttyUSB0", "ATZ"}), tel::Status::kOk);
  EXPECT_EQ(tel::WriteModemLine(profile, 1, {"Second", "/dev/ttyUSB1", "AT&F"}), tel::Status::kOk);
  EXPECT_EQ(tel::WriteModemLine(profile, 0, {"Renamed", "/dev/ttyUSB0", "ATZ"}), tel::Status::kOk);
  EXPECT_EQ(tel::WriteModemLine(profile, 3, {"Far", "/dev/ttyUSB3", "ATZ"}), tel::Status::kBadDeviceId);
  EXPECT_EQ(tel::WriteModemLine(profile, 1, {"No device", "", "ATZ"}), tel::Status::kOperationFailed);

  const std::vector<tel::LineConfig> lines = tel::ReadModemLines(profile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "Renamed");
  EXPECT_EQ(lines[1].init_string, "AT&F");
}

TEST(DialString, AcceptsWhatTechniciansTypeAndDialsItWithoutSeparators) {
  struct Case {
    std::string typed;
    std::optional<std::string> dialled;  // after "ATDT"; none: refused
  };
  const Case cases[] = {
      {"5551234", "5551234"},
      {"9,0 555 1234", "9,05551234"},
      {"*70#W+4930P123T!@ABCD", "*70#W+4930P123T!@ABCD"},
      {"02-123-4567", "021234567"},
      {"(02) 123 4567", "021234567"},
      {"02.123.4567", "021234567"},
      {"+49 (30) 123-45", "+493012345"},
      {"p123", "P123"},                     // lowercase dial modifiers
      {"9w,t0a1b2c3d", "9W,T0A1B2C3D"},
      {"5551234 AT", "5551234AT"},          // tones A and T after the number are still dial characters
      {std::string(tel::kMaxDialStringLength, '1'), std::string(tel::kMaxDialStringLength, '1')},
      {std::string(tel::kMaxDialStringLength + 1, '1'), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"--()..", std::nullopt},             // separators only: nothing to dial
      {"555;ATH", std::nullopt},            // a second command
      {"555\rAT&F", std::nullopt},          // a second command line
      {"555\n1234", std::nullopt},
      {"555\t1234", std::nullopt},          // any other control byte
      {std::string("55\0" "5", 4), std::nullopt},
      {"555\x1b" "1234", std::nullopt},
      {"+++", std::nullopt},                // no number: the modem's escape sequence
      {"555+++", std::nullopt},             // the escape sequence behind a number
      {"555+ + +", std::nullopt},           // and with separators between its pluses
      {",,W!", std::nullopt},               // dial characters, but nothing to dial
      {"ATDT5551234", std::nullopt},        // a whole dial command
      {"atdt5551234", std::nullopt},        // in lowercase
      {"  AT&F5551234", std::nullopt},      // a command after blanks
      {"(A)T5551234", std::nullopt},        // a command behind separators
      {"555/1234", std::nullopt},
      {"555_1234", std::nullopt},
      {"555x1234", std::nullopt},           // a letter that is no dial character
      {"555\xb7" "1234", std::nullopt},     // a byte of a multi-byte character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tel::DialledNumber(c.typed), c.dialled) << '"' << c.typed << '"';
    EXPECT_EQ(tel::IsDialString(c.typed), c.dialled.has_value()) << '"' << c.typed << '"';
  }
}

}  // namespace modem_lines_test
