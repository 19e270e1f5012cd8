// The texts of CAPI values: the info and reason texts the protocol file writes, and the names of
// commands and subcommands with their error texts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "links/isdn/capi_texts.h"

namespace isdn {
namespace capi_texts_test {

constexpr char kNone[] = "No additional information";

TEST(DecodeInfo, TextsTheSystemWrites) {
  struct Case {
    std::uint16_t value;
    const char* text;
  };
  const Case cases[] = {
      {0x0000, kNone},
      {0x0001, "NCPI not supported by current protocol, NCPI ignored"},
      {0x0003, "Alert already sent by another application"},
      {0x1002, "Logical block size to small, must be at least 128 Bytes"},
      {0x1008, "OS resource error (no memory ?)"},
      {0x1104, "Queue is empty"},
      {0x1108, "OS Resource error (no memory ?)"},
      {0x3301, "Protocol error layer 1 (broken line or B-channel removed by signalling protocol)"},
      {0x3484, kNone},
      {0x3490, "Normal call clearing"},
      {0x3491, "User busy"},
      {0x34FF, "Interworking, unspecified"},
      {0xFFFF, kNone},
  };
  for (const Case& c : cases) EXPECT_STREQ(Decode_Info(c.value), c.text) << std::hex << c.value;
}

TEST(DecodeInfo, HundredTenValuesWithHundredSevenTexts) {
  int values = 0;
  std::set<std::string> texts;
  for (unsigned value = 0; value <= 0xFFFF; ++value) {
    const std::string text = Decode_Info(static_cast<std::uint16_t>(value));
    if (text == kNone) continue;
    ++values;
    texts.insert(text);
  }
  EXPECT_EQ(values, 110);
  EXPECT_EQ(texts.size(), 107u);
  for (std::uint16_t v : {0x1009, 0x100A, 0x100B}) {
    EXPECT_STREQ(Decode_Info(v), Decode_Info(static_cast<std::uint16_t>(v + 0x100)));
  }
}

TEST(DecodeCommandAndSub, NamesAndErrorTexts) {
  const std::pair<std::uint8_t, const char*> commands[] = {
      {0x01, "ALERT"},         {0x02, "CONNECT"},           {0x03, "CONNECT_ACTIVE"},
      {0x04, "DISCONNECT"},    {0x05, "LISTEN"},            {0x08, "INFO"},
      {0x41, "SELECT_B_PROTOCOL"}, {0x80, "FACILITY"},      {0x82, "CONNECT_B3"},
      {0x83, "CONNECT_B3_ACTIVE"}, {0x84, "DISCONNECT_B3"}, {0x86, "DATA_B3"},
      {0x87, "RESET_B3"},      {0x88, "CONNECT_B3_T90_ACTIVE"}, {0xFF, "MANUFACTURER"},
      {0x06, "Error: Command undefined in function Decode_Command"},
      {0x85, "Error: Command undefined in function Decode_Command"},
  };
  for (const auto& [command, name] : commands) EXPECT_STREQ(Decode_Command(command), name);
  const std::pair<std::uint8_t, const char*> subs[] = {
      {0x80, "REQ"}, {0x81, "CONF"}, {0x82, "IND"}, {0x83, "RESP"},
      {0x84, "Error: Subcommand undefined in function Decode_Sub"},
      {0x00, "Error: Subcommand undefined in function Decode_Sub"},
  };
  for (const auto& [sub, name] : subs) EXPECT_STREQ(Decode_Sub(sub), name);
}

}  // namespace capi_texts_test
}  // namespace isdn
