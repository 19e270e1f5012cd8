// Bytes as test messages show them: lowercase hex, one blank between bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02x", text.empty() ? "" : " ", byte);
    text += hex;
  }
  return text;
}
