// The dial-string check and the number that reaches the modem.
#include "platform/telephony/dial_string.h"

namespace platform::telephony {

namespace {

constexpr std::string_view kDialCharacters = "0123456789*#,+ABCDPTW!@";
constexpr std::string_view kSeparators = "-(). ";

}  // namespace

std::optional<std::string> DialledNumber(std::string_view typed) {
  if (typed.size() > kMaxDialStringLength) return std::nullopt;
  std::string dialled;
  bool has_digit = false;
  for (const char typed_character : typed) {
    if (kSeparators.find(typed_character) != std::string_view::npos) continue;
    const char c = typed_character >= 'a' && typed_character <= 'z' ? static_cast<char>(typed_character - 'a' + 'A')
                                                                     : typed_character;
    if (kDialCharacters.find(c) == std::string_view::npos) return std::nullopt;
    if (c >= '0' && c <= '9') has_digit = true;
    dialled.push_back(c);
  }
  // A technician used to a modem's commands may type one: "ATDT0312..." would dial the tones A and
  // D before the number.
  // "+++" is the modem's escape to its commands; no number holds it.
  if (!has_digit || dialled.starts_with("AT") || dialled.find("+++") != std::string::npos) return std::nullopt;
  return dialled;
}

bool IsDialString(std::string_view typed) { return DialledNumber(typed).has_value(); }

}  // namespace platform::telephony
