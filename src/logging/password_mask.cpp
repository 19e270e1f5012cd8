#include "logging/password_mask.h"

namespace {

// STX, the control class and the PASSWORD_REQ type: the frame's first three bytes.
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kClassControl = 0x10;
constexpr std::uint8_t kPasswordReq = 0x18;

}  // namespace

// PASSWORD_REQ with a password: 02 10 18 04 p1 p2 p3 p4 03. The scan goes on behind the masked
// payload: a password may itself look like the start of a PASSWORD_REQ, and taking it for one
// would mask the bytes of the frames that follow.
void MaskPasswordRequests(std::span<const std::uint8_t> bytes, std::vector<bool>& masked) {
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == kStx && bytes[i + 1] == kClassControl && bytes[i + 2] == kPasswordReq && bytes[i + 3] != 0) {
      const std::size_t length = bytes[i + 3];
      for (std::size_t j = i + 4; j < i + 4 + length && j < bytes.size() && j < masked.size(); ++j) masked[j] = true;
      i += 3 + length;
    }
  }
}
