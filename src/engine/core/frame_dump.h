// Frame dumps: the trace form of bytes on a link, a prefix such as "WriteData[13]:" followed by
// " %02x" for each byte. No dump shows a password: the payload of a PASSWORD_REQ is masked
// wherever it stands, and so is every occurrence of a registered secret (the console password,
// which travels as plain console text and may be echoed). A masked byte is written " **".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A dump holds at most this many characters; bytes that do not fit are left out.
inline constexpr std::size_t kMaxDumpChars = 4096;

[[nodiscard]] std::string FormatFrameDump(std::string_view prefix, std::span<const std::uint8_t> bytes);

// Text with every registered secret replaced by asterisks, for console text that is traced.
[[nodiscard]] std::string RedactSecrets(std::string text);

// The secrets that dumps mask (empty texts are ignored). Replaces the previous list.
void SetDumpSecrets(const std::vector<std::string>& secrets);
