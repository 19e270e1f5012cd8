// printf-style formatting into a std::string, for the many status and trace lines whose wording is
// given as a format.
#pragma once

#include <cstdarg>
#include <string>

[[nodiscard]] std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] std::string FormatTextV(const char* format, va_list args);

// Appends a whole number in decimal, as "%d" and "%ld" write it: for lines built by hand where a
// printf per line would cost more than the work the line reports.
void AppendDecimal(std::string& text, long value);
