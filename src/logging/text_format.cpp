#include "logging/text_format.h"

#include <charconv>
#include <cstdio>

std::string FormatTextV(const char* format, va_list args) {
  // Nearly every text fits the small buffer: one pass of the formatting, not a pass to measure
  // and a second to write.
  char small[256];
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, static_cast<std::size_t>(length));
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

void TextPiece::AppendTo(std::string& line) const {
  if (!is_number_) {
    line.append(text_);
    return;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number_).ptr;
  line.append(digits, static_cast<std::size_t>(end - digits));
}

void AssignPieces(std::string& line, std::initializer_list<TextPiece> pieces) {
  line.clear();
  for (const TextPiece& piece : pieces) piece.AppendTo(line);
}
