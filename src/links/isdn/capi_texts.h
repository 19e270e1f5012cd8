// The texts of CAPI 2.0 values as the protocol file writes them: info and reason values (CAPI's
// own and, from 0x3481 to 0x34FF, the network's clearing causes), command and subcommand names.
//
// Threads: pure functions; the texts live for the process.
#pragma once

#include <cstdint>

namespace isdn {

// The description of an info or reason value; "No additional information" for any value without one.
[[nodiscard]] const char* Decode_Info(std::uint16_t info);
// The command's name, or "Error: Command undefined in function Decode_Command".
[[nodiscard]] const char* Decode_Command(std::uint8_t command);
// "REQ", "CONF", "IND", "RESP", or "Error: Subcommand undefined in function Decode_Sub".
[[nodiscard]] const char* Decode_Sub(std::uint8_t subcommand);

}  // namespace isdn
