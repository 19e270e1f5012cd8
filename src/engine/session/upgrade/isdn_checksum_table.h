// The checksums swlift's ISDN upgrade tells the exchange. The exchange keeps two checksum entries:
// id 0x10 for its boot ROM, which the PC never changes and so always gives as 00 00 (it is printed
// in the protocol file, never sent), and id 0x11 for the image, the 16-bit sum of all its bytes.
//
// Plain values and functions without state; any thread may use them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/frames.h"

struct IsdnChecksumTable {
  // Entry i belongs to checksum id 0x10 + i.
  std::array<std::uint16_t, 2> entries{};

  [[nodiscard]] static IsdnChecksumTable ForImage(std::uint16_t image_sum) { return {{0, image_sum}}; }
};

// The index of the image's entry, the only one sent over ISDN.
inline constexpr std::size_t kIsdnImageChecksumIndex = 1;

// The protocol file's lines for the table: "\nChecksum ID: %02X  Checksum : %02X%02X" per entry,
// then "\n".
[[nodiscard]] std::string IsdnChecksumTableText(const IsdnChecksumTable& table);

// CHECKSUM_INF for entry index of the table, in the upgrade's service class.
[[nodiscard]] MaintenanceFrame BuildIsdnChecksumInf(const IsdnChecksumTable& table, std::size_t index);
