// Which numbers may go to a modem, and in what form. The number is what the technician typed:
// digits, the dial characters "*#,+ABCDPTW!@" (the letters in either case) and the separators
// people write between the digits ("-", "(", ")", "." and spaces). Anything else could end the
// dial command and start another (";", a carriage return, "AT&F..."), so such a number is refused
// whole before any byte of it is sent. What the modem gets is the number without its separators
// and with its letters in capitals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::telephony {

// The longest number the service dials: what the modem link keeps of a number, and short enough
// that "ATDT" and the number fit the command buffer of every common modem.
inline constexpr std::size_t kMaxDialStringLength = 83;

// The number as it follows "ATDT", or nothing when it may not be dialled: when it holds anything
// but dial characters and separators, holds no digit ("+++", ",,W": nothing would be dialled),
// begins with a command's "AT", holds the escape "+++", or is longer than kMaxDialStringLength as
// typed.
[[nodiscard]] std::optional<std::string> DialledNumber(std::string_view typed);

// True when the number may be dialled (DialledNumber gives it).
[[nodiscard]] bool IsDialString(std::string_view typed);

}  // namespace platform::telephony
