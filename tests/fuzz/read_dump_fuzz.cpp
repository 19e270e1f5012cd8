// The trace of a link's reads on any reads: the dumps and the console text that the session writes
// of what the exchange sent. Whatever the reads and however they cut the bytes, every read gets
// exactly one line, in order; no PASSWORD_REQ's password and no registered secret is shown, in
// whichever reads it came; and a text line holds printable characters only, reading back as the
// read's bytes with its masked ones as '*'.
//
// Options byte: bit 0 the console password "kvmtrz" is a registered secret. The data are counted
// reads (each starts with its length byte).
#include <string>
#include <vector>

#include "engine/core/frame_dump.h"
#include "engine/core/masked_read_log.h"
#include "fuzz_support.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes a text line stands for; false when it holds anything but printable characters and
// whole escapes.
bool Unescape(const std::string& line, std::string& out) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c < 0x20 || c > 0x7e) return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (line.size() < i + 4 || line[i + 1] != 'x' || HexValue(line[i + 2]) < 0 || HexValue(line[i + 3]) < 0) return false;
    out += static_cast<char>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3]));
    i += 3;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const bool with_secret = (input.options & 1) != 0;
  SetDumpSecrets(with_secret ? std::vector<std::string>{"kvmtrz"} : std::vector<std::string>{});
  const std::vector<fuzz::Bytes> reads = fuzz::SplitCountedReads(input.data);

  std::vector<std::string> dumps;
  std::vector<std::string> texts;
  {
    MaskedReadLog dump_log(MaskedReadLog::Form::kDump, "ReadData", [&](std::string_view line) { dumps.emplace_back(line); });
    MaskedReadLog text_log(MaskedReadLog::Form::kText, {}, [&](std::string_view line) { texts.emplace_back(line); });
    for (const fuzz::Bytes& read : reads) {
      dump_log.Add(read);
      text_log.Add(read);
    }
  }
  SetDumpSecrets({});
  fuzz::Check(dumps.size() == reads.size() && texts.size() == reads.size(), "one line a read");

  // Every PASSWORD_REQ payload and every secret in the bytes as they came, wherever the reads cut them.
  fuzz::Bytes stream;
  for (const fuzz::Bytes& read : reads) stream.insert(stream.end(), read.begin(), read.end());
  const std::vector<bool> secret = MaskedBytes(stream, true);

  std::size_t at = 0;
  for (std::size_t r = 0; r < reads.size() && r < dumps.size() && r < texts.size(); ++r) {
    const fuzz::Bytes& read = reads[r];
    const std::string prefix = "ReadData[" + std::to_string(read.size()) + "]:";
    const std::string& dump = dumps[r];
    fuzz::Check(dump.compare(0, prefix.size(), prefix) == 0, "a dump starts with its read's count");
    fuzz::Check(dump.size() == prefix.size() + 3 * read.size(), "a dump shows every byte of a read");
    std::string text;
    fuzz::Check(Unescape(texts[r], text), "a text line holds printable characters and whole escapes only");
    fuzz::Check(text.size() == read.size(), "a text line stands for every byte of its read");
    for (std::size_t i = 0; i < read.size() && dump.size() == prefix.size() + 3 * read.size(); ++i, ++at) {
      const std::string token = dump.substr(prefix.size() + 3 * i, 3);
      if (token == " **") continue;
      fuzz::Check(!secret[at], "no byte of a password is shown");
      static constexpr char kDigits[] = "0123456789abcdef";
      fuzz::Check(token == std::string{' ', kDigits[read[i] >> 4], kDigits[read[i] & 0x0f]}, "a shown byte is its value");
      if (i < text.size()) {
        fuzz::Check(text[i] == static_cast<char>(read[i]) || text[i] == '*', "a text byte is its value or masked");
      }
    }
  }
  return 0;
}
