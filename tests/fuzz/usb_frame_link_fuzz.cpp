// The USB frame link over device reads of any size, as a session runs it: first the login's
// console reads (after the password, a maintenance frame in the console's answer is kept for the
// negotiation), then frame receives, each one read of at most a frame window. The input is cut
// into reads, each starting with its length byte; a read larger than the buffer asked for is cut
// to it, as the device library does.
//
// Checks: a frame receive gives at most a frame window, and the window holds the first bytes of
// the read (or of the kept frame); the bytes kept behind it for a data phase are the end of that
// same read, and are kept only behind a valid frame at the read's front.
//
// Options byte: bit 0 swlift's rules (the prompt read waits, a short read ends it); bits 1-3 how
// many console reads come before the frames; bit 4 the password was typed (frames are kept).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/core/frames.h"
#include "engine/session/usb/usb_frame_link.h"
#include "fuzz_support.h"
#include "platform/program_variant.h"

namespace {

class ScriptedPackets final : public UsbPacketLine {
 public:
  explicit ScriptedPackets(std::vector<fuzz::Bytes> reads) : reads_(std::move(reads)) {}

  int Write(std::span<const std::uint8_t>) override { return 1; }
  int ReadWithin(std::span<std::uint8_t> buffer, platform::Millis) override {
    ++reads_done_;
    last_.clear();
    if (next_ == reads_.size()) return 0;
    const fuzz::Bytes& read = reads_[next_++];
    last_.assign(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(std::min(read.size(), buffer.size())));
    std::copy(last_.begin(), last_.end(), buffer.begin());
    return static_cast<int>(last_.size());
  }
  bool Removed() const override { return false; }

  [[nodiscard]] bool Dry() const { return next_ == reads_.size(); }
  [[nodiscard]] int ReadsDone() const { return reads_done_; }
  // What the last read handed over.
  [[nodiscard]] const fuzz::Bytes& Last() const { return last_; }

 private:
  std::vector<fuzz::Bytes> reads_;
  std::size_t next_ = 0;
  int reads_done_ = 0;
  fuzz::Bytes last_;
};

bool EndsWith(const fuzz::Bytes& whole, const fuzz::Bytes& end) {
  return end.size() <= whole.size() && std::equal(end.begin(), end.end(), whole.end() - static_cast<std::ptrdiff_t>(end.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const platform::ScopedProgramVariant variant((input.options & 1) ? platform::kSwliftVariant : platform::kDbferryVariant);
  ScriptedPackets line(fuzz::SplitCountedReads(input.data));
  UsbFrameLink link(line);
  if (input.options & 0x10) fuzz::Check(link.SendConsoleText("secret"), "the password goes out");

  for (int i = (input.options >> 1) & 7; i > 0 && !line.Dry(); --i) static_cast<void>(link.ReadConsoleText());

  while (!line.Dry()) {
    std::array<std::uint8_t, kFrameWindow> window{};
    const int reads_before = line.ReadsDone();
    const int count = link.ReceiveFrame(window);
    // A receive may hand out the frame the console kept, without a read.
    const bool from_kept = line.ReadsDone() == reads_before;
    if (count < 0) continue;
    fuzz::Check(count > 0 && static_cast<std::size_t>(count) <= kFrameWindow, "a receive fits the window");
    const fuzz::Bytes got(window.begin(), window.begin() + count);
    const fuzz::Bytes tail = link.TakeTail();
    if (from_kept) {
      fuzz::Check(got.front() == STX, "a kept frame starts with STX");
      continue;
    }
    const fuzz::Bytes& read = line.Last();
    fuzz::Check(std::equal(got.begin(), got.end(), read.begin()), "the window holds the read's front");
    fuzz::Check(EndsWith(read, tail) && tail.size() < read.size(), "what is kept is the read's end");
    if (!tail.empty()) {
      fuzz::Check(IsValidFrame(std::span<const std::uint8_t>(read).first(read.size() - tail.size())),
                  "bytes are kept only behind a valid frame");
    }
  }
  return 0;
}
