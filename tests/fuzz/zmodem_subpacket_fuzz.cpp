// The ZMODEM data sub-packet reader, behind a good CRC-32 binary header (only such a header lets
// a sub-packet be read). Two forms: the data are the line's bytes as they come (escapes, frame
// ends, cancels, CRC bytes all fuzzed), or the data are a sub-packet's contents that a correct
// sender frames, and the reader must hand exactly them back when they fit the length asked for.
// The buffer is exactly length + 1 bytes, as the reader's contract says, so any write past it shows.
//
// Options byte: bit 0 escapes every control character; bit 1 the framed form, bits 2-3 its frame
// end; bits 4-6 the length asked for.
#include <algorithm>
#include <array>

#include "engine/zmodem/zmodem_constants.h"
#include "fuzz_support.h"

namespace {

constexpr std::array<int, 8> kLengths{0, 1, 2, 16, 120, 256, 1023, 1024};

bool IsReaderCode(int code) {
  return code == zm::kNothing || code == zm::kCancelled || code == zm::kCrcError || code == zm::kBadEscape ||
         code == zm::kDataTimeout || zm::IsFrameEnd(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const bool framed = (input.options & 2) != 0;
  const auto frame_end = static_cast<std::uint8_t>(zm::ZCRCE + ((input.options >> 2) & 3));
  const int length = kLengths[(input.options >> 4) & 7];
  const std::span<const std::uint8_t> contents = input.data.first(std::min<std::size_t>(input.data.size(), zm::kMaxSubPacket));

  const bool escape_ctl = (input.options & 1) != 0;
  std::vector<fuzz::Bytes> arrivals{fuzz::Bin32Header(zm::ZDATA, 0, escape_ctl)};
  if (framed) {
    arrivals.push_back(fuzz::SubPacket32(contents, frame_end, escape_ctl));
  } else {
    for (fuzz::Bytes& arrival : fuzz::SplitArrivals(input.data)) arrivals.push_back(std::move(arrival));
  }
  fuzz::CodecOnLine rig(std::move(arrivals));
  rig.state.bEscapeCtl = escape_ctl;
  ZmodemCodec::Header header{};
  fuzz::Check(rig.codec.GetHeader(header) == zm::ZDATA, "the lead-in header is read");

  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length) + 1);
  if (framed) {
    const int code = rig.codec.RecvDataPacket(buffer, length);
    if (contents.size() <= static_cast<std::size_t>(length)) {
      fuzz::Check(code == zm::kGotFrameEnd + frame_end, "a good sub-packet ends with its frame end");
      fuzz::Check(rig.state.nRxCount == static_cast<int>(contents.size()), "a good sub-packet's count is its length");
      fuzz::Check(std::equal(contents.begin(), contents.end(), buffer.begin()), "a good sub-packet's data come back");
    } else {
      fuzz::Check(code == zm::kNothing, "a sub-packet longer than asked for is not taken");
    }
    return 0;
  }
  // Every call that does not time out takes at least one byte, so the input bounds the calls.
  for (std::size_t calls = 0; calls <= input.data.size() + 1; ++calls) {
    const int code = rig.codec.RecvDataPacket(buffer, length);
    fuzz::Check(IsReaderCode(code), "a sub-packet reader's code is a frame end or an error code");
    fuzz::Check(rig.state.nRxCount >= 0 && rig.state.nRxCount <= length, "a sub-packet's count fits what was asked");
    if (code == zm::kDataTimeout && rig.codec.Available() == 0 && rig.link.Dry()) return 0;
  }
  fuzz::Check(false, "the sub-packet reader ends once the line is dry");
  return 0;
}
