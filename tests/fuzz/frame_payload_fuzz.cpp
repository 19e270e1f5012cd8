// The acceptance rule and the payload copy on any candidate, not only on what the frame cut
// hands out: a frame is valid only as a whole frame of its class and type, and its payload never
// comes from outside the frame or lands outside the text, whatever its length byte says.
//
// Options byte: bit 0 swlift's frame rules; bits 1-2 the size of the text (1, 2, 60 or 256 bytes,
// or none with bit 3).
#include <array>
#include <cstring>

#include "engine/core/frames.h"
#include "fuzz_support.h"
#include "platform/program_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const platform::ScopedProgramVariant variant((input.options & 1) != 0 ? platform::kSwliftVariant : platform::kDbferryVariant);
  const std::span<const std::uint8_t> frame = input.data;

  if (IsValidFrame(frame)) {
    fuzz::Check(frame.size() >= 4 && frame.front() == STX && frame.back() == ETX, "a valid frame runs from STX to ETX");
    fuzz::Check(frame.size() == 4 || frame.size() == static_cast<std::size_t>(frame[3]) + 5,
                "a valid frame is four bytes or its length byte plus five");
  }

  constexpr std::array<std::size_t, 4> kTextSizes{1, 2, 60, 256};
  std::array<char, 257> text{};
  text.fill('\x7f');
  const std::size_t text_size = (input.options & 8) != 0 ? 0 : kTextSizes[(input.options >> 1) & 3];
  int length = -1;
  const bool copied = CopyFramePayload(frame, length, std::span(text.data(), text_size));
  if (!copied) {
    fuzz::Check(length == 0, "a refused copy reports no bytes");
    return 0;
  }
  const auto count = static_cast<std::size_t>(length);
  fuzz::Check(length >= 0 && count < text_size && count + 5 <= frame.size(), "the copy stays inside frame and text");
  fuzz::Check(count <= frame[3], "the copy takes no more than the length byte says");
  fuzz::Check(text[count] == '\0' && text[text_size] == '\x7f', "the copy ends with a NUL and stops there");
  fuzz::Check(std::memcmp(text.data(), frame.data() + 4, count) == 0, "the payload is copied");
  return 0;
}
