// What a FAST transfer needs of the USB device: whole frames out, raw packets in, and whether the
// device was removed. The transfer never sees the device handle.
//
// Threads: the transfer thread calls WriteFrame and ReadData while the session worker waits for
// the transfer; Removed may be asked from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/clock.h"

class UsbFastDevice {
 public:
  virtual ~UsbFastDevice() = default;

  // Writes one frame as one packet: with WriteWithSetupPacket, or (setup_packet) announced with
  // dwSendSetupPacket(handle, 0x43, 0x13, frame length, 0, the frame's first byte, 0) and written with
  // Write. The count the library gave (the frame's length when all of it went); -1 without a device.
  [[nodiscard]] virtual int WriteFrame(std::span<const std::uint8_t> frame, bool setup_packet) = 0;

  // Reads up to buffer.size() bytes with the library's Read, asking again while it delivers nothing,
  // until bytes come, the protocol time is up, the device is removed or stop is set. The count;
  // 0 when nothing came; -1 on failure (a count outside 0..buffer.size() is a failure too).
  [[nodiscard]] virtual int ReadData(std::span<std::uint8_t> buffer, platform::Millis protocol_time,
                                     const std::atomic<bool>& stop) = 0;

  // True once the device's removal is known.
  [[nodiscard]] virtual bool Removed() const = 0;
};
