// The USB console reader over device reads of any size: the input is cut into reads (each starts
// with its length byte), each read handed over in a buffer of exactly its size, and the texts fed
// to the prompt matcher as the login does.
//
// Checks: the reader never holds more than a wrapper's bound; every text it gives is the text of
// a whole wrapper (STX, 0x14, 0x10, its length, the text, ETX) found in order in what arrived; a
// kept frame starts with STX and is made of bytes that arrived; and, while frames are not kept,
// the texts are the same however the bytes were cut into reads.
//
// Options byte: bit 0 keeps maintenance frames (the reader after the password).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/frames.h"
#include "engine/session/console_login.h"
#include "engine/session/usb/usb_console.h"
#include "fuzz_support.h"

namespace {

// Where the wrapper of text starts at or after from in stream, or npos.
std::size_t FindWrapper(const fuzz::Bytes& stream, std::size_t from, const std::string& text) {
  const fuzz::Bytes wrapper = BuildConsoleWrapper(text);
  const auto at = std::search(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(), wrapper.begin(),
                              wrapper.end());
  return at == stream.end() ? std::string::npos : static_cast<std::size_t>(at - stream.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const bool keep_frames = (input.options & 1) != 0;

  UsbConsoleReader reader;
  reader.KeepFrames(keep_frames);
  PromptMatcher matcher;
  bool prompt_seen = false;
  fuzz::Bytes stream;  // everything that arrived so far
  std::size_t wrapper_from = 0;
  std::vector<std::string> texts;
  for (const fuzz::Bytes& piece : fuzz::SplitCountedReads(input.data)) {
    // Exactly the read's size, so that a look beyond it is a heap overflow the sanitizer reports.
    const auto read = std::make_unique<std::uint8_t[]>(piece.size());
    std::copy(piece.begin(), piece.end(), read.get());
    stream.insert(stream.end(), piece.begin(), piece.end());
    const UsbConsoleReader::Cut cut = reader.Feed(std::span<const std::uint8_t>(read.get(), piece.size()));
    fuzz::Check(reader.Pending() < kConsolePendingLimit, "the reader holds less than a wrapper's bound");
    for (const std::string& text : cut.texts) {
      const std::size_t at = FindWrapper(stream, wrapper_from, text);
      fuzz::Check(at != std::string::npos, "a text is the text of a whole wrapper that arrived, in order");
      wrapper_from = at + text.size() + kConsoleWrapperOverhead;
      texts.push_back(text);
      const bool now = matcher.Feed(text);
      fuzz::Check(now || !prompt_seen, "a prompt once seen stays seen");
      prompt_seen = now;
    }
    if (cut.frame) {
      fuzz::Check(keep_frames, "frames are kept only when asked for");
      fuzz::Check(!cut.frame->empty() && cut.frame->front() == STX, "a kept frame starts with STX");
      fuzz::Check(cut.frame->size() <= stream.size() &&
                      std::equal(cut.frame->begin(), cut.frame->end(), stream.end() - static_cast<std::ptrdiff_t>(cut.frame->size())),
                  "a kept frame is what arrived last");
    }
  }
  if (!keep_frames) {
    // However the bytes were cut into reads, the same texts come out.
    UsbConsoleReader whole;
    fuzz::Check(whole.Feed(stream).texts == texts, "the texts do not depend on how the bytes were cut into reads");
  }
  return 0;
}
