// The two CRCs of ZMODEM: CRC-16/XMODEM (polynomial 0x1021, initial 0, sent high byte first) for
// hex headers and CRC-16 frames, and the standard reflected CRC-32 (sent low byte first) for
// CRC-32 frames. Both are table-driven; CRC-32 comes from zlib.
#pragma once

#include <cstdint>
#include <span>

namespace zm {

[[nodiscard]] std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t byte);
[[nodiscard]] std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// The finished CRC-32 of the bytes (with the final complement), continuing from crc.
[[nodiscard]] std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// A received CRC-32 frame is good when the CRC over its bytes and the four CRC bytes comes to this
// (the register before the final complement would be 0xDEBB20E3).
inline constexpr std::uint32_t kCrc32GoodResidue = 0x2144DF1C;

}  // namespace zm
