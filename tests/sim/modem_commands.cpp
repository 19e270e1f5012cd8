#include "sim/modem_commands.h"

#include <cctype>
#include <cstddef>
#include <cstdio>

namespace sim {
namespace {

// A command that takes a number: its name and the highest value it accepts (the number may be
// left out, which means 0).
struct NumberedCommand {
  std::string_view name;
  int highest;
};

constexpr std::array<NumberedCommand, 16> kNumbered{{
    {"E", 1}, {"V", 1}, {"Q", 1}, {"X", 4}, {"L", 3}, {"M", 3}, {"H", 1}, {"O", 1}, {"Z", 1},
    {"&C", 1}, {"&D", 3}, {"&F", 0}, {"&K", 6}, {"&W", 1}, {"\\N", 7}, {"\\Q", 3},
}};

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at text[at] (none: 0), at most three digits as a modem takes them.
int ReadNumber(std::string_view text, std::size_t& at) {
  int value = 0;
  for (int digits = 0; at < text.size() && IsDigit(text[at]) && digits < 3; ++digits, ++at) {
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

std::optional<NumberedCommand> NumberedAt(std::string_view text, std::size_t at) {
  for (const NumberedCommand& command : kNumbered) {
    if (text.size() - at < command.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < command.name.size(); ++i) same = same && Upper(text[at + i]) == command.name[i];
    if (same) return command;
  }
  return std::nullopt;
}

std::string DialString(std::string_view rest) {
  std::string number;
  for (const char c : rest) {
    if (c != ' ') number += c;
  }
  if (!number.empty() && (Upper(number[0]) == 'T' || Upper(number[0]) == 'P')) number.erase(0, 1);
  return number;
}

void Apply(const NumberedCommand& command, int value, ModemSettings& settings, CommandLineOutcome& outcome) {
  const std::string_view name = command.name;
  if (name == "E") settings.echo = value == 1;
  if (name == "V") settings.verbose = value == 1;
  if (name == "Q") settings.quiet = value == 1;
  if (name == "H" && value == 0) outcome.hang_up = true;
  if (name == "O") outcome.online = true;
  if (name == "Z" || name == "&F") {
    settings = ModemSettings{};
    outcome.hang_up = true;
  }
}

}  // namespace

std::array<int, 64> ModemSettings::DefaultSRegisters() {
  std::array<int, 64> registers{};
  registers[2] = 43;  // the escape character, '+'
  registers[3] = 13;  // CR ends a command line
  registers[4] = 10;
  registers[5] = 8;
  registers[7] = 50;   // seconds to wait for a carrier
  registers[12] = 50;  // escape guard time: one second
  return registers;
}

CommandLineOutcome RunCommandLine(std::string_view commands, ModemSettings& settings) {
  CommandLineOutcome outcome;
  std::size_t at = 0;
  while (at < commands.size()) {
    const char c = Upper(commands[at]);
    if (c == ' ') {
      ++at;
      continue;
    }
    if (c == 'D') {
      outcome.dial = DialString(commands.substr(at + 1));
      return outcome;
    }
    if (c == 'S') {
      ++at;
      const std::size_t digits_at = at;
      const int index = ReadNumber(commands, at);
      const bool valid_index = at > digits_at && index < static_cast<int>(settings.s_registers.size());
      if (valid_index && at < commands.size() && commands[at] == '?') {
        ++at;
        std::array<char, 8> shown{};
        std::snprintf(shown.data(), shown.size(), "%03d", settings.s_registers[static_cast<std::size_t>(index)]);
        outcome.info.emplace_back(shown.data());
        continue;
      }
      if (valid_index && at < commands.size() && commands[at] == '=') {
        ++at;
        const int value = ReadNumber(commands, at);
        if (value <= 255) {
          settings.s_registers[static_cast<std::size_t>(index)] = value;
          continue;
        }
      }
      outcome.error = true;
      return outcome;
    }
    const std::optional<NumberedCommand> command = NumberedAt(commands, at);
    if (!command) {
      outcome.error = true;
      return outcome;
    }
    at += command->name.size();
    const int value = ReadNumber(commands, at);
    if (value > command->highest) {
      outcome.error = true;
      return outcome;
    }
    Apply(*command, value, settings, outcome);
  }
  return outcome;
}

std::string FormatResult(ResultCode code, const ModemSettings& settings, int speed) {
  if (settings.quiet) return {};
  if (!settings.verbose) return std::to_string(static_cast<int>(code)) + "\r";
  std::string text;
  switch (code) {
    case ResultCode::kOk: text = "OK"; break;
    case ResultCode::kConnect: text = speed > 0 ? "CONNECT " + std::to_string(speed) : "CONNECT"; break;
    case ResultCode::kRing: text = "RING"; break;
    case ResultCode::kNoCarrier: text = "NO CARRIER"; break;
    case ResultCode::kError: text = "ERROR"; break;
    case ResultCode::kNoDialtone: text = "NO DIALTONE"; break;
    case ResultCode::kBusy: text = "BUSY"; break;
    case ResultCode::kNoAnswer: text = "NO ANSWER"; break;
  }
  return FormatInfo(text, settings);
}

std::string FormatInfo(std::string_view text, const ModemSettings& settings) {
  if (!settings.verbose) return std::string(text) + "\r\n";
  return "\r\n" + std::string(text) + "\r\n";
}

}  // namespace sim
