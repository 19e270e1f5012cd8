// The USB back-end of a ZMODEM transfer: the device's packets, written with the program's write
// operation (a write succeeds only when every byte went) and read with the program's read into a
// buffer of this link's own, from which the protocol takes its bytes as from a stream. Bytes that
// came behind the last session frame before the data phase are the stream's first. The link is
// down once the device was removed.
//
// Made and owned by its UsbLine (usb_line.h). Used by one thread at a time: the transfer thread,
// then the cancel sequence after its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "links/zmodem_link.h"
#include "platform/clock.h"

class UsbLine;

class UsbZmodemLink final : public ZmodemLink {
 public:
  explicit UsbZmodemLink(UsbLine& line);

  [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] int Read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] bool WaitReadable(std::chrono::nanoseconds timeout) override;
  [[nodiscard]] int Available() override;
  [[nodiscard]] int ReadPolls() const override;
  [[nodiscard]] bool IsLinkDown() override;
  void ClearRx() override;
  void ClearTx() override {}  // a packet the library took is gone; nothing waits to be sent

  // Bytes to be read ahead of the device (replaces what the buffer held).
  void SetFirstInput(std::vector<std::uint8_t> first_input);

 private:
  [[nodiscard]] int Held() const { return static_cast<int>(end_ - begin_); }
  // One read of the device into the empty buffer, waiting until the deadline; what it holds then.
  int Fill(const platform::Deadline& deadline);

  UsbLine& line_;
  std::vector<std::uint8_t> buffer_;  // the device's packets, begin_..end_ not yet read
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};
