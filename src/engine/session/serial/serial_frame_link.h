// SerialFrameLink: the serial and modem links as the session steps see them. Frames go out
// through the send buffer and are written to the serial line; frames come in by the frame cut over
// what the line has received, read every 500 ms; console text is read straight from the line.
//
// Used on the session worker thread only, and not during a data phase (the watch thread reads the
// line then).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/core/masked_read_log.h"
#include "engine/session/console_login.h"
#include "engine/session/session_link.h"

class SerialLine;

// Writes the pending send buffer to the line; the bytes stay pending when the write fails.
[[nodiscard]] bool SerialFlushSendBuffer(SerialLine& line);

// The "ReadData[%d]:" dumps of the port's reads: trace lines (status lines in swlift), the console
// password masked also when its echo arrives split over reads.
[[nodiscard]] MaskedReadLog MakeReadDumps();

// Reads until a frame is cut from the received bytes: its length, or -1 after ten empty or ten
// partial reads, or when more than a frame window is pending without a frame. Each read is dumped
// to dumps.
[[nodiscard]] int SerialReceiveFrame(SerialLine& line, std::span<std::uint8_t> window, MaskedReadLog& dumps);

// Reads at most n bytes of console text waiting at the line: the count, or -1 when none waited.
[[nodiscard]] int SerialReadBytes(SerialLine& line, std::uint8_t* buffer, int n);

class SerialFrameLink final : public SessionLink, public ConsoleLink {
 public:
  explicit SerialFrameLink(SerialLine& line) : line_(line) {}

  [[nodiscard]] bool IsLinkLost() override;
  [[nodiscard]] FrameSend SendFrame(std::span<const std::uint8_t> frame) override;
  [[nodiscard]] int ReceiveFrame(std::span<std::uint8_t> window) override;
  void DiscardReceived() override;
  [[nodiscard]] bool SendConsoleText(std::string_view text) override;
  [[nodiscard]] std::optional<std::string> ReadConsoleText() override;
  void PutBack(std::string_view received) override;

  // Writes the read dumps held back for a secret that a next read might complete: before the
  // data phase, whose reads are not dumped here (the link's end flushes them as well).
  void FlushReadDumps();

 private:
  SerialLine& line_;
  MaskedReadLog read_dumps_ = MakeReadDumps();
};
