// A whole file's bytes, read in one go. Simulated peers read what they received while the PC waits
// for their next answer: reading byte by byte through a stream iterator took up to a second for a
// database block under the sanitizers, long enough for a sped-up PC to give up its next login.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace testfiles {

// The file's bytes; empty when it cannot be read.
[[nodiscard]] inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace testfiles
