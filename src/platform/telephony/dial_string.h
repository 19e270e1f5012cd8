// Which numbers may go to a modem. The number is what the technician typed: anything but dial
// characters (digits, "*#,+ABCDPTW!@" and spaces) could end the dial command and start another
// (";", a carriage return, "AT&F..."), so a number is refused whole before any byte of it is sent.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::telephony {

// The longest number the service dials: what the modem link keeps of a number, and short enough
// that "ATDT" and the number fit the command buffer of every common modem.
inline constexpr std::size_t kMaxDialStringLength = 83;

// True when number holds at least one digit, nothing but dial characters and spaces, does not
// begin with a command's "AT", and is no longer than kMaxDialStringLength. Without a digit
// ("+++", ",,W") nothing is dialled.
[[nodiscard]] bool IsDialString(std::string_view number);

}  // namespace platform::telephony
