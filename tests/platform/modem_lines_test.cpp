// The modem list in the settings, and which numbers may be dialled.
#include <gtest/gtest.h>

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

TEST(DialString, AcceptsDialCharactersOnly) {
  struct Case {
    std::string number;
    bool dialable;
  };
  const Case cases[] = {
      {"5551234", true},
      {"9,0 555 1234", true},
      {"*70#W+4930P123T!@ABCD", true},
      {std::string(tel::kMaxDialStringLength, '1'), true},
      {std::string(tel::kMaxDialStringLength + 1, '1'), false},
      {"", false},
      {"   ", false},
      {"555;ATH", false},   // a second command
      {"555\rAT&F", false},  // a second command line
      {"555-1234", false},
      {"p123", false},
      {std::string("55\0" "5", 4), false},
      {"+++", false},             // no number: the modem's escape sequence
      {",,W!", false},            // dial characters, but nothing to dial
      {"ATDT5551234", false},     // a whole dial command
      {"  AT&F5551234", false},   // a command after blanks
      {"5551234 AT", true},       // tones A and T after the number are still dial characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tel::IsDialString(c.number), c.dialable) << '"' << c.number << '"';
  }
}

}  // namespace modem_lines_test
