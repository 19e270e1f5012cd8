// The exchange's console over USB: console text travels inside wrapper frames of its own, STX,
// class 0x14, type 0x10, the text's length in two bytes (most significant first), the text and
// ETX, with no checksum and no escaping. The PC wraps what it types (ENTER, the console password);
// the exchange wraps what its console prints.
//
// The reader cuts the console's wrappers out of the device's reads by their own length field and
// never looks past the bytes it was given: a read may hold several wrappers, a wrapper may arrive
// over two reads (it is joined, up to a bound), and bytes outside any wrapper are skipped and
// counted. Once the password has been typed the exchange answers with the negotiation's first
// maintenance frame, possibly in the same read as the console's last text: from then on such a
// frame is kept, with what follows it in its read, for the frame receiver.
//
// Used by one thread at a time (the session worker's console login).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::uint8_t kConsoleWrapperType = 0x10;
// STX, class, type, two length bytes and ETX around the text.
inline constexpr std::size_t kConsoleWrapperOverhead = 6;
// A wrapper that has not completed is held at most this long (header and ETX included); one that
// declares a longer text is taken for no wrapper at all.
inline constexpr std::size_t kConsolePendingLimit = 4096;
// The longest console password that is typed (with its CR it must fit a wrapper the exchange's
// console takes).
inline constexpr std::size_t kConsolePasswordLimit = 250;

// The wrapper around text; text longer than a wrapper's length field can say is cut to that.
[[nodiscard]] std::vector<std::uint8_t> BuildConsoleWrapper(std::string_view text);

class UsbConsoleReader {
 public:
  struct Cut {
    std::vector<std::string> texts;  // each complete wrapper's text, in order
    // A maintenance frame and whatever followed it in its read (only while frames are kept).
    std::optional<std::vector<std::uint8_t>> frame;
  };

  // One device read.
  [[nodiscard]] Cut Feed(std::span<const std::uint8_t> read);

  // Whether a maintenance frame in the console output is kept for the frame receiver (after the
  // password) or skipped as noise (before it).
  void KeepFrames(bool keep) { keep_frames_ = keep; }
  // Forgets a wrapper held incomplete.
  void Clear() { pending_.clear(); }

  [[nodiscard]] std::size_t Pending() const { return pending_.size(); }
  // Bytes skipped so far because they stood outside any wrapper.
  [[nodiscard]] std::uint64_t Skipped() const { return skipped_; }

 private:
  std::vector<std::uint8_t> pending_;  // the start of a wrapper whose end has not arrived yet
  std::uint64_t skipped_ = 0;
  bool keep_frames_ = false;
};
