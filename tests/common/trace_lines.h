// The texts of a trace file's lines without their "[hh:mm:ss.mmm]" time stamps: what a test can
// compare, whatever the clock said when the line was written.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_bytes.h"

namespace testfiles {

// The line without its leading time stamp; a line without one as it is.
[[nodiscard]] inline std::string WithoutStamp(std::string_view line) {
  const auto close = line.find(']');
  if (line.empty() || line.front() != '[' || close == std::string_view::npos) return std::string(line);
  return std::string(line.substr(close + 1));
}

// Every line of the trace file, without its stamp; none when there is no file.
[[nodiscard]] inline std::vector<std::string> TraceTexts(const std::filesystem::path& trace_file) {
  std::vector<std::string> texts;
  std::istringstream in(ReadFileText(trace_file));
  for (std::string line; std::getline(in, line);) texts.push_back(WithoutStamp(line));
  return texts;
}

}  // namespace testfiles
