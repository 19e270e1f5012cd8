#include "logging/password_mask.h"

#include <algorithm>
#include <array>

namespace {

// STX, the control class and the PASSWORD_REQ type: the frame's first three bytes.
constexpr std::array<std::uint8_t, 3> kHead = {0x02, 0x10, 0x18};

bool HeadAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  return i + 4 <= bytes.size() && std::equal(kHead.begin(), kHead.end(), bytes.begin() + static_cast<long>(i));
}

// The end of the bytes from i on is the start of a PASSWORD_REQ head: 02, 02 10 or 02 10 18.
bool HeadBeginsAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::size_t left = bytes.size() - i;
  return left < 4 && std::equal(bytes.begin() + static_cast<long>(i), bytes.end(), kHead.begin());
}

}  // namespace

// PASSWORD_REQ with a password: 02 10 18 04 p1 p2 p3 p4 03. The scan goes on behind the masked
// payload: a password may itself look like the start of a PASSWORD_REQ, and taking it for one
// would mask the bytes of the frames that follow.
void MaskPasswordRequests(std::span<const std::uint8_t> bytes, std::vector<bool>& masked) {
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (HeadAt(bytes, i) && bytes[i + 3] != 0) {
      const std::size_t length = bytes[i + 3];
      for (std::size_t j = i + 4; j < i + 4 + length && j < bytes.size() && j < masked.size(); ++j) masked[j] = true;
      i += 3 + length;
    }
  }
}

// The same scan as above: a head inside a payload already masked is no head.
std::size_t UnfinishedPasswordRequestAtEnd(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (HeadBeginsAt(bytes, i)) return bytes.size() - i;
    if (HeadAt(bytes, i) && bytes[i + 3] != 0) {
      const std::size_t length = bytes[i + 3];
      if (i + 4 + length > bytes.size()) return bytes.size() - i;
      i += 3 + length;
    }
  }
  return 0;
}
