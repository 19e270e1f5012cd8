// FAST over USB: the bulk transfer of a data phase on the session's own USB device. Every piece of
// at most 1024 bytes goes out in one frame shaped like a maintenance frame (STX, the program's
// service class, 0x15, the length high and low, the data, ETX); received data arrives in packets
// of 1024 bytes with no framing. Exactly the block's bytes must move: a short packet, a removed
// device, a short file or a failed write fail the transfer.
//
// Threads: Run runs on the transfer thread; Cancel may come from any thread and ends a running
// transfer at its next pass or read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/zmodem/zmodem_transfer.h"
#include "links/usb/usb_fast_device.h"
#include "platform/event.h"

// The data bytes of a full frame, and what a frame adds around its data.
inline constexpr std::size_t kFastUsbFrameData = 1024;
inline constexpr std::size_t kFastUsbFrameOverhead = 6;

// The frame that carries data (1 to 1024 bytes) to the exchange: 02, the service class, 0x15, the
// length high and low, the data, 03. Into frame (its storage reused).
void BuildFastUsbFrame(std::uint8_t service_class, std::span<const std::uint8_t> data,
                       std::vector<std::uint8_t>& frame);
[[nodiscard]] std::vector<std::uint8_t> BuildFastUsbFrame(std::uint8_t service_class,
                                                          std::span<const std::uint8_t> data);

class UsbFastTransfer final : public FastTransfer {
 public:
  explicit UsbFastTransfer(UsbFastDevice& device);
  ~UsbFastTransfer() override;
  UsbFastTransfer(const UsbFastTransfer&) = delete;
  UsbFastTransfer& operator=(const UsbFastTransfer&) = delete;

  // 0 when the whole block moved; -1 a failure; 64 the received bytes could not be written.
  [[nodiscard]] int Run(CZmodem& transfer, TransferDirection direction) override;
  void Cancel() override;

 private:
  UsbFastDevice& device_;
  // Set by Cancel: the flag is what the device's reads watch, the event ends a pause at once.
  std::atomic<bool> cancelled_{false};
  platform::Event cancel_event_{platform::Event::Mode::kManualReset};
};
