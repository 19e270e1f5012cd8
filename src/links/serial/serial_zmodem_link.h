// The serial back-end of a ZMODEM transfer: the port's descriptor (serial cable, modem call, USB
// device), read through the receive queue while the session's watch thread fills it. The link is
// down when the modem call has dropped or the port has hung up.
//
// Used by one thread at a time: the transfer thread, then the cancel sequence after its end.
#pragma once

#include <cstdint>

#include "links/zmodem_link.h"
#include "platform/output_queue.h"

class SerialZmodemLink final : public ZmodemLink {
 public:
  // The descriptor is made non-blocking, so that a write to a line that takes nothing times out
  // instead of blocking the transfer thread (and a cancel waiting for it) for good.
  SerialZmodemLink(int comm_handle, std::uint16_t link_code);

  [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] int Read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] bool WaitReadable(std::chrono::nanoseconds timeout) override;
  [[nodiscard]] int Available() override;
  [[nodiscard]] int ReadPolls() const override { return 700; }
  [[nodiscard]] std::chrono::nanoseconds OutputDrainTime() override;
  [[nodiscard]] bool IsLinkDown() override;
  void ClearRx() override;
  void ClearTx() override;

 private:
  [[nodiscard]] bool CallDown() const;
  [[nodiscard]] bool FromQueue() const;

  // What this link wrote and the port has not yet sent, at the port's speed: a write fails only
  // when the line took nothing for longer than that output needs, and the transfer asks it how
  // long until its last bytes have left.
  platform::tty::OutputQueue queued_;
  const int fd_;
  const std::uint16_t link_code_;
  bool hung_up_ = false;  // seen by our own reads and waits; a hung-up line stays hung up
};
