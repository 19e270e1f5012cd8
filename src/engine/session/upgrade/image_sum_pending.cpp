#include "engine/session/upgrade/image_sum_pending.h"

#include <fstream>
#include <iterator>

#include "logging/status_lines.h"

std::uint16_t g_wImageChecksum = 0;

bool CalcImageChecksum(const std::string& path, std::uint16_t& checksum) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    AddStatusLine(" File Open Error........\n ");
    return false;
  }
  std::uint16_t sum = 0;
  for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it) {
    sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(*it));
  }
  checksum = sum;
  return true;
}
