// AtLineReader and ParseResultLine: find a modem's result codes in the bytes it answers with. A modem answers a
// command line with "<CR><LF>CODE<CR><LF>"; the command's echo, empty lines and lines the reader
// does not know (a modem's informative "+MCR: V34" and the like) are passed over. A line ends at
// its LF, so after "CONNECT 38400<CR><LF>" the reader has taken nothing of the data that follows;
// the caller feeds one byte at a time and stops feeding at CONNECT. A line longer than a modem
// ever sends is dropped whole, as are empty lines.
//
// Threads: one object per reading thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::telephony {

struct AtResult {
  enum class Code { kOk, kConnect, kRing, kNoCarrier, kError, kNoDialtone, kBusy, kNoAnswer };
  Code code = Code::kOk;
  std::string detail;  // what follows "CONNECT " (the speed and protocol), else empty
};

class AtLineReader {
 public:
  static constexpr std::size_t kMaxLine = 80;

  // Takes one byte; the line (without CR and LF) once it is complete.
  [[nodiscard]] std::optional<std::string> Feed(std::uint8_t byte);
  // Forgets a partial line.
  void Reset();

 private:
  std::string line_;
  bool overlong_ = false;
};

// The result code a complete line (without CR and LF) stands for, if any.
[[nodiscard]] std::optional<AtResult> ParseResultLine(std::string_view line);

}  // namespace platform::telephony
