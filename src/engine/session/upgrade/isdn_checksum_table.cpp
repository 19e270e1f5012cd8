#include "engine/session/upgrade/isdn_checksum_table.h"

#include <cstdio>

std::string IsdnChecksumTableText(const IsdnChecksumTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    char line[64];
    const unsigned value = table.entries[i];
    std::snprintf(line, sizeof line, "\nChecksum ID: %02X  Checksum : %02X%02X", static_cast<unsigned>(0x10 + i),
                  value >> 8, value & 0xFFu);
    text += line;
  }
  text += "\n";
  return text;
}

MaintenanceFrame BuildIsdnChecksumInf(const IsdnChecksumTable& table, std::size_t index) {
  return BuildChecksumInf(SERVICE_SW_UPGRADE, static_cast<std::uint8_t>(CHECKSUM_TARGET_BOOT_ROM + index),
                          table.entries.at(index));
}
