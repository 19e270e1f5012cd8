// The command interpreter of the simulated modem: what a Hayes-compatible modem does with one
// command line (the text after "AT", up to the CR), and how it frames what it writes back.
//
// It knows the commands a dial-up program sends to set a modem up and to place and end a data
// call: E (echo), V (words or digits), Q (quiet), X, L, M, H (hang up), O (back online), Z and &F
// (defaults), &C, &D, &K, &W, \N, \Q, S registers (Sn=v, Sn?) and D (dial: the rest of the line).
// Spaces between commands are skipped. Anything else, or a value out of its command's range, is
// ERROR; what came before it on the line stays done, as on a real modem.
//
// Not thread-safe: one modem thread owns its settings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace sim {

// The result codes, with the digits a modem sends for them under V0.
enum class ResultCode { kOk = 0, kConnect = 1, kRing = 2, kNoCarrier = 3, kError = 4, kNoDialtone = 6, kBusy = 7, kNoAnswer = 8 };

// What shapes the modem's answers. ATZ and AT&F bring the defaults back.
struct ModemSettings {
  bool echo = true;     // E1: every character of command mode is echoed
  bool verbose = true;  // V1: result codes as words, framed CR LF before and after; V0: digits and CR
  bool quiet = false;   // Q1: no result codes at all
  std::array<int, 64> s_registers = DefaultSRegisters();

  // The escape guard time: S12 in fiftieths of a second (protocol time).
  [[nodiscard]] platform::Millis GuardTime() const { return platform::Millis(s_registers[12] * 20); }

  [[nodiscard]] static std::array<int, 64> DefaultSRegisters();
};

struct CommandLineOutcome {
  bool error = false;    // ERROR: an unknown command or a value out of range
  bool hang_up = false;  // H, H0, Z or &F: the call (if any) ends
  bool online = false;   // O: back to the call from command mode
  // D: the dial string, spaces dropped, without a leading T or P (tone, pulse).
  std::optional<std::string> dial;
  std::vector<std::string> info;  // lines shown before the result (answers to Sn?)
};

// Runs the commands of one line in order on settings.
[[nodiscard]] CommandLineOutcome RunCommandLine(std::string_view commands, ModemSettings& settings);

// What the modem writes for a result code ("\r\nCONNECT 33600\r\n"; "1\r" under V0; nothing under
// Q1). speed is shown with CONNECT when it is above 0.
[[nodiscard]] std::string FormatResult(ResultCode code, const ModemSettings& settings, int speed = 0);

// An information line as the modem frames it.
[[nodiscard]] std::string FormatInfo(std::string_view text, const ModemSettings& settings);

}  // namespace sim
