// The dial-string check.
#include "platform/telephony/dial_string.h"

namespace platform::telephony {

bool IsDialString(std::string_view number) {
  constexpr std::string_view kDialCharacters = "0123456789*#,+ABCDPTW!@";
  if (number.size() > kMaxDialStringLength) return false;
  bool dials_something = false;
  for (const char c : number) {
    if (c == ' ') continue;
    if (kDialCharacters.find(c) == std::string_view::npos) return false;
    dials_something = true;
  }
  return dials_something;
}

}  // namespace platform::telephony
