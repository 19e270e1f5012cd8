// UsbLine: the USB link of one session. It owns the vendor library's device (opened once per
// session, closed at its end or when the line goes), the removal watch that turns the library's
// notice into a call of the session's choosing, and the data phase's ZMODEM back-end; nobody
// else touches the device handle. The session's frames and console text go through Write and
// ReadWithin; a FAST transfer uses the line as its UsbFastDevice.
//
// Threads: the session worker opens, closes and destroys the line and uses Write and ReadWithin;
// during a data phase only the transfer thread uses the line (DataLink or the UsbFastDevice
// operations), and a ZMODEM transfer's reads of the device are made by the data link's reader
// thread. Removed may be asked from any thread; on_removed runs on the watch's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "links/usb/usb_fast_device.h"
#include "links/zmodem_link.h"
#include "platform/clock.h"

class UsbLine final : public UsbFastDevice {
 public:
  UsbLine();
  ~UsbLine() override;  // closes the device when it is still open
  UsbLine(const UsbLine&) = delete;
  UsbLine& operator=(const UsbLine&) = delete;

  // Loads the library the settings name, opens the device and registers for its removal notice:
  // on removal on_removed is called once. False when there is no library, an operation is missing or
  // there is no device; the trace file says which.
  [[nodiscard]] bool Open(std::function<void()> on_removed);
  // Stops the removal watch and closes the device (once; a closed line closes nothing).
  void Close();
  [[nodiscard]] bool IsOpen() const;

  // Writes one packet with the program's write operation: 1 when every byte went, 0 on a short
  // write, -1 without a device.
  [[nodiscard]] int Write(std::span<const std::uint8_t> bytes);
  // Reads up to buffer.size() bytes with the program's read operation, asking again while the
  // library delivers nothing, until bytes come, the protocol time is up (0: one read) or the device
  // is removed. The count; 0 when nothing came; -1 on failure or without a device.
  [[nodiscard]] int ReadWithin(std::span<std::uint8_t> buffer, platform::Millis protocol_time);
  // The same, until a deadline (the data link's waits are given in real time).
  [[nodiscard]] int ReadWithin(std::span<std::uint8_t> buffer, const platform::Deadline& deadline);

  // The data phase's ZMODEM back-end over the device (usb_zmodem_link.h). A data phase begins at
  // the open and at SetDataLinkFirstInput (first_input: bytes that arrived behind the last frame
  // before the data phase, read ahead of the device) and ends at EndDataPhase and at the close,
  // which stop the back-end's reader thread: the session's frames are then read with ReadWithin.
  [[nodiscard]] ZmodemLink& DataLink();
  void SetDataLinkFirstInput(std::vector<std::uint8_t> first_input);
  void EndDataPhase();

  // UsbFastDevice.
  [[nodiscard]] int WriteFrame(std::span<const std::uint8_t> frame, bool setup_packet) override;
  [[nodiscard]] int ReadData(std::span<std::uint8_t> buffer, platform::Millis protocol_time,
                             const std::atomic<bool>& stop) override;
  [[nodiscard]] bool Removed() const override;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
