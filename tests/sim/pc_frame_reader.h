// PcFrameReader: cuts the frames the PC sends out of the bytes the exchange receives.
//
// The exchange knows by class and type which of the PC's frames carry a length byte and payload
// (SERVICE_REQ, SERVICE_START_REQ, PASSWORD_REQ, DATABASE_INF, CHECKSUM_INF, RESTART_REQ and
// SERVICE_END_INF); every other frame is four bytes. Bytes outside a frame are skipped. A
// candidate whose closing byte is not ETX was no frame: its STX is skipped and the search goes
// on behind it. Like the PC, the exchange takes no frame longer than the 64-byte frame window,
// so a stray STX cannot swallow the frames behind it.
//
// Over USB the console speaks in wrappers of class CLASS_USB_CONSOLE, type kConsoleTextWrapper,
// whose length is two bytes (high first): STX, 0x14, 0x10, length, text, ETX. They are cut by
// that length, up to kMaxConsoleWrapper bytes in all.
//
// Not thread-safe; one reader per link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

inline constexpr std::uint8_t kConsoleTextWrapper = 0x10;
// The longest wrapper taken: one USB packet of 1024 bytes of text.
inline constexpr std::size_t kMaxConsoleWrapper = 1024 + 6;

class PcFrameReader {
 public:
  void Append(std::span<const std::uint8_t> bytes);

  // The next whole frame, or nothing until more bytes have arrived.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> Next();

  // Hands back the bytes not yet taken as a frame and forgets them (for a link that leaves frame
  // mode, such as the console after the end of a service).
  [[nodiscard]] std::vector<std::uint8_t> TakePending();

  // Bytes skipped so far because they stood outside any frame.
  [[nodiscard]] std::size_t Skipped() const { return skipped_; }

  // True when frame_class/type is one of the PC's frames with a length byte.
  [[nodiscard]] static bool CarriesData(std::uint8_t frame_class, std::uint8_t type);
  // True for a USB console wrapper (the frame's class and type).
  [[nodiscard]] static bool IsConsoleWrapper(std::uint8_t frame_class, std::uint8_t type);

 private:
  void Skip(std::size_t count);

  std::vector<std::uint8_t> pending_;
  std::size_t skipped_ = 0;
};

}  // namespace sim
