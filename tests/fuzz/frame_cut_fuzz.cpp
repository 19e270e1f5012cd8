// The frame cut over received bytes, as the serial and the TCP receivers run it: each arrival is
// appended to the receive buffer and cut until no frame is left. Every frame cut out must pass the
// acceptance rule and fit the frame window, its payload must copy into the 60-byte text a waiting
// step uses, and a cut that gives up must leave fewer bytes pending.
//
// Options byte: bit 0 the TCP form of the scan, bit 1 swlift's frame rules.
#include <array>
#include <cstring>

#include "engine/core/frame_dump.h"
#include "engine/core/frames.h"
#include "engine/core/session_buffers.h"
#include "fuzz_support.h"
#include "platform/program_variant.h"

namespace {

void CheckFrame(std::span<const std::uint8_t> frame) {
  fuzz::Check(frame.size() >= 4 && frame.size() <= kFrameWindow, "a frame fits the window");
  fuzz::Check(frame.front() == STX && frame.back() == ETX, "a frame runs from STX to ETX");
  fuzz::Check(IsValidFrame(frame), "a frame cut out is a valid frame");
  fuzz::Check(IsFrameOfType(frame, frame[1], frame[2]), "a frame is of its own class and type");
  std::array<char, 60> text{};
  int length = -1;
  if (CopyFramePayload(frame, length, text)) {
    fuzz::Check(length >= 0 && static_cast<std::size_t>(length) + 5 <= frame.size(), "the payload lies inside the frame");
    fuzz::Check(text[static_cast<std::size_t>(length)] == '\0', "the payload text ends with a NUL");
    fuzz::Check(std::memcmp(text.data(), frame.data() + 4, static_cast<std::size_t>(length)) == 0, "the payload is copied");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const FrameScan scan = (input.options & 1) != 0 ? FrameScan::kTcp : FrameScan::kSerial;
  const platform::ScopedProgramVariant variant((input.options & 2) != 0 ? platform::kSwliftVariant : platform::kDbferryVariant);

  RecvBuffer pending;
  pending.Prepare(platform::Variant().recv_buffer_size);
  std::array<std::uint8_t, kFrameWindow> out{};
  for (const fuzz::Bytes& arrival : fuzz::SplitArrivals(input.data)) {
    fuzz::Check(FormatFrameDump("ReadData[1]:", arrival).size() <= kMaxDumpChars, "a dump keeps its bound");
    (void)pending.Append(arrival);
    fuzz::Check(pending.Count() <= pending.Capacity(), "the receive buffer keeps its capacity");
    while (true) {
      const int before = pending.Count();
      const int cut = pending.CutFrame(scan, out);
      if (cut == kFrameCutNone) break;
      if (cut == kFrameCutGiveUp) {
        fuzz::Check(pending.Count() < before, "a cut that gives up drops what cannot start a frame");
        continue;
      }
      fuzz::Check(cut > 0 && pending.Count() <= before - cut, "a frame leaves the buffer");
      CheckFrame(std::span(out.data(), static_cast<std::size_t>(cut)));
    }
  }
  return 0;
}
