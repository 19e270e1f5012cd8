#include "engine/core/frame_dump.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "logging/password_mask.h"

namespace {

struct SecretList {
  std::mutex lock;
  std::vector<std::string> secrets;
};

SecretList& Secrets() {
  static SecretList list;
  return list;
}

void MaskRange(std::vector<bool>& masked, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count && i < masked.size(); ++i) masked[i] = true;
}

void MaskSecrets(std::span<const std::uint8_t> bytes, std::vector<bool>& masked) {
  SecretList& list = Secrets();
  std::lock_guard guard(list.lock);
  for (const std::string& secret : list.secrets) {
    const auto begin = bytes.begin();
    for (auto at = begin; (at = std::search(at, bytes.end(), secret.begin(), secret.end(),
                                            [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) !=
                          bytes.end();
         ++at) {
      MaskRange(masked, static_cast<std::size_t>(at - begin), secret.size());
    }
  }
}

}  // namespace

std::vector<bool> MaskedBytes(std::span<const std::uint8_t> bytes, bool password_requests) {
  std::vector<bool> masked(bytes.size(), false);
  if (password_requests) MaskPasswordRequests(bytes, masked);
  MaskSecrets(bytes, masked);
  return masked;
}

std::string FormatMaskedDump(std::string_view prefix, std::span<const std::uint8_t> bytes,
                             const std::vector<bool>& masked) {
  std::string dump(prefix.substr(0, kMaxDumpChars));
  for (std::size_t i = 0; i < bytes.size() && dump.size() + 3 <= kMaxDumpChars; ++i) {
    if (masked[i]) {
      dump += " **";
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
      dump += hex;
    }
  }
  return dump;
}

void AppendLinedHexDump(std::string& text, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text.reserve(text.size() + bytes.size() * 3 + bytes.size() / 16 + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) text += '\n';
    text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
}

std::string FormatFrameDump(std::string_view prefix, std::span<const std::uint8_t> bytes) {
  return FormatMaskedDump(prefix, bytes, MaskedBytes(bytes, true));
}

std::string RedactSecrets(std::string text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::vector<bool> masked = MaskedBytes(bytes, false);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (masked[i]) text[i] = '*';
  }
  return text;
}

std::size_t SecretStartAtEnd(std::span<const std::uint8_t> bytes) {
  SecretList& list = Secrets();
  std::lock_guard guard(list.lock);
  std::size_t longest = 0;
  for (const std::string& secret : list.secrets) {
    for (std::size_t n = std::min(secret.size() - 1, bytes.size()); n > longest; --n) {
      const auto tail = bytes.last(n);
      if (std::equal(tail.begin(), tail.end(), secret.begin(),
                     [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) {
        longest = n;
        break;
      }
    }
  }
  return longest;
}

void SetDumpSecrets(const std::vector<std::string>& secrets) {
  SecretList& list = Secrets();
  std::lock_guard guard(list.lock);
  list.secrets.clear();
  for (const std::string& secret : secrets) {
    if (!secret.empty()) list.secrets.push_back(secret);
  }
}
