// Outside text as status lines, trace lines and dialog fields show it: printable ASCII as it is,
// every other byte and the backslash as "\xNN".
#include "logging/outside_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace outside_text_test {

struct Case {
  std::string text;
  std::string shown;
};

TEST(OutsideTextTest, ShowsEveryByteOutsidePrintableTextAsAnEscape) {
  const std::vector<Case> cases = {
      {"QT30P-A1.00", "QT30P-A1.00"},
      {" ~!\"#%&'()*+,-./:;<=>?@[]^_`{|}", " ~!\"#%&'()*+,-./:;<=>?@[]^_`{|}"},
      {"", ""},
      {"QT30P\r\n[07:00:00.000]Sending data...Success", "QT30P\\x0d\\x0a[07:00:00.000]Sending data...Success"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"\t", "\\x09"},
      // A backslash from outside cannot pass for one of our escapes.
      {"\\x0d", "\\x5cx0d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EscapeOutsideText(c.text), c.shown);
    const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    EXPECT_EQ(EscapeOutsideText(std::span<const std::uint8_t>(bytes)), c.shown);
  }
}

TEST(OutsideTextTest, EveryByteAloneIsPrintableAndReadsBackUnambiguously) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    const std::string shown = EscapeOutsideByte(byte);
    SCOPED_TRACE(value);
    for (const char c : shown) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << shown;
    if (shown.size() == 1) {
      EXPECT_EQ(static_cast<std::uint8_t>(shown[0]), byte);
      EXPECT_NE(shown[0], '\\');
    } else {
      ASSERT_EQ(shown.size(), 4u);
      EXPECT_EQ(shown.substr(0, 2), "\\x");
      EXPECT_EQ(std::stoi(shown.substr(2), nullptr, 16), value);
    }
  }
}

}  // namespace outside_text_test
