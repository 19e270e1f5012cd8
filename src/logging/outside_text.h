// Text that came from outside the program (the exchange's frames and console, ZMODEM file
// information and Attn, modem answers, the CAPI and USB libraries, file names and settings) as it
// may stand in a status line, a trace line or a dialog field: every byte outside printable ASCII
// is written as "\xNN" (two lowercase hex digits), and so is the backslash, so that no CR, LF,
// ESC or NUL from a peer can start a line of its own, move a terminal's cursor or make the trace
// file binary, and an escape in the text cannot pass for one of ours. Printable text is unchanged.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

[[nodiscard]] std::string EscapeOutsideText(std::string_view text);
[[nodiscard]] std::string EscapeOutsideText(std::span<const std::uint8_t> bytes);
// One byte, as EscapeOutsideText writes it.
[[nodiscard]] std::string EscapeOutsideByte(std::uint8_t byte);
