// UsbFrameLink: the USB device as the session steps see it. Frames and console text go out as one
// packet each through the send buffer; a received frame is what one device read of up to 64 bytes
// brings (the exchange sends each frame as one packet), and console text is cut out of the
// console's wrappers in the reads of the login.
//
// A read can bring more than its frame: the exchange may send its first data bytes behind the
// last answer before a data phase. Those bytes are kept for the data phase and dropped before any
// other receive. A maintenance frame that arrives in the console's answer to the password is kept
// for the next frame receive.
//
// Used on the session worker thread only, and not during a data phase.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/console_login.h"
#include "engine/session/session_link.h"
#include "engine/session/usb/usb_console.h"
#include "platform/clock.h"

// What the frame link needs of the device (the session's UsbLine, a scripted device in tests).
class UsbPacketLine {
 public:
  virtual ~UsbPacketLine() = default;
  // One packet: 1 when every byte went, 0 on a short write, -1 without a device.
  [[nodiscard]] virtual int Write(std::span<const std::uint8_t> bytes) = 0;
  // Up to buffer.size() bytes, asking again while nothing comes until the protocol time is up (0:
  // one read): the count, 0 when nothing came, -1 on failure.
  [[nodiscard]] virtual int ReadWithin(std::span<std::uint8_t> buffer, platform::Millis protocol_time) = 0;
  [[nodiscard]] virtual bool Removed() const = 0;
};

// How long a frame receive waits for its one read (as long as the serial receiver's ten reads).
inline constexpr platform::Millis kUsbFrameWait{5000};
// How long a program without a pause before each prompt read lets that read wait instead.
inline constexpr platform::Millis kUsbPromptReadWait{500};
// A console read takes at most this much.
inline constexpr int kUsbConsoleReadSize = 256;

// Said when a packet went short.
inline constexpr char kUsbShortWriteLine[] = "Write Error : the frame did not go out whole";

// Writes the pending send buffer as one packet and empties the buffer. When not every byte went,
// no dump is written (it would show bytes the exchange never got) and nothing stays pending (a
// stale part of a frame must not go out ahead of the step's next frame): a packet the library
// shortened while the device is there is kShort (said in a status line), anything else kFailed.
[[nodiscard]] FrameSend UsbFlushSendBuffer(UsbPacketLine& line);

class UsbFrameLink final : public SessionLink, public ConsoleLink {
 public:
  explicit UsbFrameLink(UsbPacketLine& line) : line_(line) {}

  // The device was removed ("USB device was removed", written once).
  [[nodiscard]] bool IsLinkLost() override;
  [[nodiscard]] FrameSend SendFrame(std::span<const std::uint8_t> frame) override;
  // One read (or the frame kept from the login): its length, the read's own count.
  [[nodiscard]] int ReceiveFrame(std::span<std::uint8_t> window) override;

  void DiscardReceived() override;
  [[nodiscard]] bool SendConsoleText(std::string_view text) override;
  [[nodiscard]] std::optional<std::string> ReadConsoleText() override;
  void PutBack(std::string_view received) override;

  // The bytes that arrived behind the last received frame: the data phase's first input.
  [[nodiscard]] std::vector<std::uint8_t> TakeTail();

  [[nodiscard]] std::uint64_t SkippedConsoleBytes() const { return console_.Skipped(); }

 private:
  UsbPacketLine& line_;
  UsbConsoleReader console_;
  std::vector<std::uint8_t> kept_frame_;  // from the console's answer to the password
  std::vector<std::uint8_t> tail_;        // behind the last received frame
  bool removal_reported_ = false;
};
