// The ZMODEM header reader on what a line brings: hex headers (with and without their length),
// binary headers with CRC-32, stray pads, escapes and cancels. Headers are read until the line
// has run dry; each call must end, and a header's four bytes are all it fills.
//
// Options byte: bit 0 escapes every control character, bit 1 headers carry their length.
#include "engine/zmodem/zmodem_constants.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  fuzz::CodecOnLine rig(fuzz::SplitArrivals(input.data));
  rig.state.bEscapeCtl = (input.options & 1) != 0;
  rig.state.bVarHeaders = (input.options & 2) != 0;

  // Every call that does not time out takes at least one byte, so the input bounds the calls.
  for (std::size_t calls = 0; calls <= input.data.size() + 1; ++calls) {
    ZmodemCodec::Header header{};
    const int type = rig.codec.GetHeader(header);
    if (type == zm::kTimeout && rig.codec.Available() == 0 && rig.link.Dry()) return 0;
    fuzz::Check(type >= zm::kTimeout && type <= zm::kGotCrcw, "a header reader's code is a byte, a code or -1");
  }
  fuzz::Check(false, "the header reader ends once the line is dry");
  return 0;
}
