// The image's checksum until the software image rules join this folder: the same declarations.
#pragma once

#include <cstdint>
#include <string>

extern std::uint16_t g_wImageChecksum;

[[nodiscard]] bool CalcImageChecksum(const std::string& path, std::uint16_t& checksum);
