// A modem's answers, as the AT-command telephony service reads them a byte at a time while it
// dials: every line handed out must be one whole line of the input (CR dropped, LF ending it),
// never empty and never longer than the reader keeps, and overlong lines must be dropped whole.
// A result code found in a line must be the line's own: only CONNECT carries a detail, and that
// detail is what follows "CONNECT ".
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/telephony/at_lines.h"

namespace {

namespace tel = platform::telephony;

// The lines the input holds, by the same rule written the simplest way.
std::vector<std::string> ExpectedLines(std::span<const std::uint8_t> data) {
  std::vector<std::string> lines;
  std::string line;
  bool overlong = false;
  for (const std::uint8_t byte : data) {
    if (byte == '\r') continue;
    if (byte == '\n') {
      if (!overlong && !line.empty()) lines.push_back(line);
      line.clear();
      overlong = false;
      continue;
    }
    line.push_back(static_cast<char>(byte));
    if (line.size() > tel::AtLineReader::kMaxLine) overlong = true;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  tel::AtLineReader reader;
  std::vector<std::string> lines;
  for (const std::uint8_t byte : input.data) {
    if (auto line = reader.Feed(byte)) {
      fuzz::Check(!line->empty() && line->size() <= tel::AtLineReader::kMaxLine, "a line is kept whole");
      fuzz::Check(line->find_first_of("\r\n") == std::string::npos, "a line holds no line end");
      if (auto result = tel::ParseResultLine(*line)) {
        if (result->code == tel::AtResult::Code::kConnect) {
          std::string shown = *line;
          while (!shown.empty() && shown.back() == ' ') shown.pop_back();
          fuzz::Check(shown == (result->detail.empty() ? "CONNECT" : "CONNECT " + result->detail),
                      "a CONNECT's detail is what follows it");
        } else {
          fuzz::Check(result->detail.empty(), "only CONNECT carries a detail");
        }
      }
      lines.push_back(std::move(*line));
    }
  }
  fuzz::Check(lines == ExpectedLines(input.data), "the lines are the input's lines");
  return 0;
}
