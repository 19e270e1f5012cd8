#include "logging/outside_text.h"

namespace {

bool ShownAsIs(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7f && byte != '\\'; }

void AppendEscaped(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (ShownAsIs(byte)) {
    out += static_cast<char>(byte);
    return;
  }
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0f];
}

}  // namespace

std::string EscapeOutsideText(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) AppendEscaped(out, byte);
  return out;
}

std::string EscapeOutsideText(std::string_view text) {
  return EscapeOutsideText(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string EscapeOutsideByte(std::uint8_t byte) {
  std::string out;
  AppendEscaped(out, byte);
  return out;
}
