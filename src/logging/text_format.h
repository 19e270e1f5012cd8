// printf-style formatting into a std::string, for the many status and trace lines whose wording is
// given as a format.
#pragma once

#include <cstdarg>
#include <string>

[[nodiscard]] std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] std::string FormatTextV(const char* format, va_list args);
