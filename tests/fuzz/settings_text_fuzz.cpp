// The texts a settings file or a typing technician hands to the links before anything is sent: the
// exchange's address (TCP) and the number to dial (modem). Whatever the text, an address taken is
// one the resolver reads as the user meant it (a dotted address the C library reads back as the
// same text, or a host name of letters, digits, hyphens and dots), and a number taken can neither
// end the dial command nor start another, and reaches the modem as dial characters only.
//
// Options byte: bit 0 the text is a number to dial, else an address.
#include <arpa/inet.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/socket.h"
#include "platform/telephony/dial_string.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The C library's reading of a dotted address, written back: the text itself when it is one.
bool LibraryReadsTheSameAddress(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  std::array<char, INET_ADDRSTRLEN> back{};
  return ::inet_ntop(AF_INET, &address, back.data(), back.size()) != nullptr && text == back.data();
}

void CheckAddress(const std::string& text) {
  const bool taken = platform::net::IsValidPeerAddressText(text);
  const bool numeric = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  if (numeric) {
    fuzz::Check(taken == LibraryReadsTheSameAddress(text), "a dotted address is taken exactly when it reads back the same");
    return;
  }
  if (!taken) return;
  fuzz::Check(text.size() <= 253, "a host name is at most 253 characters");
  fuzz::Check(text.front() != '.' && text.back() != '.' && text.find("..") == std::string::npos, "no empty label");
  for (const char c : text) fuzz::Check(IsLetterOrDigit(c) || c == '-' || c == '.', "a host name's characters");
}

void CheckNumber(std::string_view typed) {
  const std::optional<std::string> dialled = platform::telephony::DialledNumber(typed);
  fuzz::Check(dialled.has_value() == platform::telephony::IsDialString(typed), "one rule for both");
  if (!dialled) return;
  fuzz::Check(typed.size() <= platform::telephony::kMaxDialStringLength, "a number fits the command");
  for (const char c : typed) {
    fuzz::Check(c != ';' && c != '\r' && c != '\n' && c != '\0', "a number ends no command");
    fuzz::Check(IsDigit(c) || std::string_view("*#,+ABCDPTW!@abcdptw-(). ").find(c) != std::string_view::npos,
                "a number holds dial characters and separators only");
  }
  bool has_digit = false;
  for (const char c : *dialled) {
    fuzz::Check(IsDigit(c) || std::string_view("*#,+ABCDPTW!@").find(c) != std::string_view::npos,
                "the modem gets dial characters only");
    has_digit = has_digit || IsDigit(c);
  }
  fuzz::Check(has_digit, "a number dials a digit");
  fuzz::Check(!dialled->starts_with("AT") && dialled->find("+++") == std::string::npos, "no command in the number");
  fuzz::Check(dialled->size() <= typed.size(), "nothing is added to the number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const std::string text(input.data.begin(), input.data.end());
  if (input.options & 1) {
    CheckNumber(text);
  } else {
    CheckAddress(text);
  }
  return 0;
}
