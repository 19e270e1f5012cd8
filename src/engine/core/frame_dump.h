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

// Appends bytes as the longer trace dumps write them (a file's bytes, not a frame's): " %02x" for
// each, with a line break before the 1st, 17th, 33rd ... byte. Nothing is masked or cut.
void AppendLinedHexDump(std::string& text, std::span<const std::uint8_t> bytes);

// Text with every registered secret replaced by asterisks, for console text that is traced.
[[nodiscard]] std::string RedactSecrets(std::string text);

// The pieces of the two above, for texts and dumps of bytes that arrive in parts (masked_read_log.h).
// Which bytes are masked: every occurrence of a registered secret, and with password_requests the
// payload of each PASSWORD_REQ.
[[nodiscard]] std::vector<bool> MaskedBytes(std::span<const std::uint8_t> bytes, bool password_requests);
// The dump of bytes with the given ones written " **".
[[nodiscard]] std::string FormatMaskedDump(std::string_view prefix, std::span<const std::uint8_t> bytes,
                                           const std::vector<bool>& masked);
// How many bytes at the end could be the first bytes of a registered secret (not all of it): what
// the next bytes may still make a secret.
[[nodiscard]] std::size_t SecretStartAtEnd(std::span<const std::uint8_t> bytes);

// The secrets that dumps mask (empty texts are ignored). Replaces the previous list.
void SetDumpSecrets(const std::vector<std::string>& secrets);
