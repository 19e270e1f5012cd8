// The modem answer reader.
#include "platform/telephony/at_lines.h"

#include <array>
#include <string_view>
#include <utility>

namespace platform::telephony {

std::optional<AtResult> ParseResultLine(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  static constexpr std::array<std::pair<std::string_view, AtResult::Code>, 8> kCodes{{
      {"OK", AtResult::Code::kOk},
      {"CONNECT", AtResult::Code::kConnect},
      {"RING", AtResult::Code::kRing},
      {"NO CARRIER", AtResult::Code::kNoCarrier},
      {"ERROR", AtResult::Code::kError},
      {"NO DIALTONE", AtResult::Code::kNoDialtone},
      {"BUSY", AtResult::Code::kBusy},
      {"NO ANSWER", AtResult::Code::kNoAnswer},
  }};
  for (const auto& [text, code] : kCodes) {
    if (line == text) return AtResult{code, {}};
  }
  // "CONNECT 38400", "CONNECT 57600/V42": the speed and whatever the modem adds.
  constexpr std::string_view kConnectSpace = "CONNECT ";
  if (line.starts_with(kConnectSpace)) return AtResult{AtResult::Code::kConnect, std::string(line.substr(kConnectSpace.size()))};
  // Some modems tell the dial tone's absence in two words.
  if (line == "NO DIAL TONE") return AtResult{AtResult::Code::kNoDialtone, {}};
  return std::nullopt;
}

std::optional<std::string> AtLineReader::Feed(std::uint8_t byte) {
  if (byte == '\r') return std::nullopt;
  if (byte != '\n') {
    if (line_.size() < kMaxLine) {
      line_.push_back(static_cast<char>(byte));
    } else {
      overlong_ = true;
    }
    return std::nullopt;
  }
  std::optional<std::string> line;
  if (!overlong_ && !line_.empty()) line = std::move(line_);
  Reset();
  return line;
}

void AtLineReader::Reset() {
  line_.clear();
  overlong_ = false;
}

}  // namespace platform::telephony
