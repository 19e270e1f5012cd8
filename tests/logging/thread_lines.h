// Trace lines that name the thread that wrote them and their number in its run, for the tests in
// which many threads write at once. Their lengths vary, so that interleaved writes would show as
// torn or merged lines.
#pragma once

#include <sstream>
#include <string>

namespace testlines {

[[nodiscard]] inline std::string ThreadLineText(int thread, int n) {
  return "T" + std::to_string(thread) + " L" + std::to_string(n) + " " +
         std::string(static_cast<std::size_t>(10 + (n * 37 + thread * 11) % 200), static_cast<char>('a' + thread));
}

// The thread and number a line's text starts with; false when it starts otherwise.
[[nodiscard]] inline bool ParseThreadLine(const std::string& text, int& thread, int& n) {
  char space = 0;
  std::istringstream fields(text);
  fields.ignore(1) >> thread;
  fields.ignore(2) >> n;
  fields.get(space);
  return fields && thread >= 0 && space == ' ';
}

}  // namespace testlines
