// The ZFILE information (name, length and time, separated by a NUL and blanks) as the receiver
// reads it. In the framed form the data are the information's text, which a correct sender puts
// behind a ZFILE header in a sub-packet with a good CRC, so every input reaches the field parsing;
// the result must then follow from the text alone. In the raw form the data are the line's bytes.
//
// Options byte: bit 0 the framed form; bit 1 the header is taken as already read; bit 2 escapes
// every control character.
#include <algorithm>
#include <string>
#include <string_view>

#include "engine/zmodem/zmodem_constants.h"
#include "fuzz_support.h"

namespace {

// The information a text carries by its layout: a name ended by a NUL, then two blank-ended fields.
bool WellFormed(std::string_view text) {
  const auto nul = text.find('\0');
  if (text.empty() || nul == std::string_view::npos) return false;
  std::string_view rest = text.substr(nul + 1);
  rest = rest.substr(0, rest.find('\0'));
  return std::count(rest.begin(), rest.end(), ' ') >= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const bool framed = (input.options & 1) != 0;
  const bool header_read = (input.options & 2) != 0;
  const bool escape_ctl = (input.options & 4) != 0;

  std::vector<fuzz::Bytes> arrivals;
  const std::span<const std::uint8_t> text = input.data.first(std::min<std::size_t>(input.data.size(), zm::kMaxSubPacket));
  if (framed) {
    arrivals = {fuzz::Bin32Header(zm::ZFILE, 0, escape_ctl), fuzz::SubPacket32(text, zm::ZCRCW, escape_ctl)};
  } else {
    arrivals = fuzz::SplitArrivals(input.data);
  }
  fuzz::CodecOnLine rig(std::move(arrivals));
  rig.state.bEscapeCtl = escape_ctl;

  std::string name;
  long length = -1;
  if (framed) {
    if (header_read) {
      ZmodemCodec::Header header{};
      fuzz::Check(rig.codec.GetHeader(header) == zm::ZFILE, "the ZFILE header is read");
    }
    const int result = rig.codec.RecvZfile(name, length, header_read);
    const std::string_view info(reinterpret_cast<const char*>(text.data()), text.size());
    fuzz::Check(result == (WellFormed(info) ? zm::ZFILE : zm::kTimeout), "ZFILE is taken exactly when its text is well formed");
    if (!info.empty()) {
      fuzz::Check(name == info.substr(0, std::min<std::size_t>({info.find('\0'), info.size(), 255})),
                  "the name is the text up to its NUL, at most 255 characters");
    }
    return 0;
  }
  // Every call that does not time out takes at least one byte, so the input bounds the calls.
  for (std::size_t calls = 0; calls <= input.data.size() + 1; ++calls) {
    const int result = rig.codec.RecvZfile(name, length, header_read && calls == 0);
    fuzz::Check(result == zm::ZFILE || result == zm::kTimeout, "ZFILE or nothing");
    fuzz::Check(name.size() <= 255, "a name holds at most 255 characters");
    if (rig.codec.Available() == 0 && rig.link.Dry()) return 0;
  }
  fuzz::Check(false, "the ZFILE reader ends once the line is dry");
  return 0;
}
