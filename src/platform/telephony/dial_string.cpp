// The dial-string check.
#include "platform/telephony/dial_string.h"

namespace platform::telephony {

bool IsDialString(std::string_view number) {
  constexpr std::string_view kDialCharacters = "0123456789*#,+ABCDPTW!@";
  if (number.size() > kMaxDialStringLength) return false;
  bool has_digit = false;
  for (const char c : number) {
    if (c == ' ') continue;
    if (kDialCharacters.find(c) == std::string_view::npos) return false;
    if (c >= '0' && c <= '9') has_digit = true;
  }
  // A technician used to a modem's commands may type one: "ATDT0312..." would dial the tones A and
  // D before the number.
  const std::size_t first = number.find_first_not_of(' ');
  if (first != std::string_view::npos && number.substr(first).starts_with("AT")) return false;
  return has_digit;
}

}  // namespace platform::telephony
