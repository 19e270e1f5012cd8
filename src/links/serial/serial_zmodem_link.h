// The serial back-end of a ZMODEM transfer: the serial line's port (serial cable, modem call),
// read through the line's receive queue while its watch thread fills it, and directly otherwise.
// The link is down when the modem call has dropped or the port has hung up.
//
// Made and owned by its SerialLine (serial_line.h). Used by one thread at a time: the transfer
// thread, then the cancel sequence after its end.
#pragma once

#include <chrono>

#include "links/zmodem_link.h"

class CSerialPort;
class SerialWatch;

class SerialZmodemLink final : public ZmodemLink {
 public:
  SerialZmodemLink(CSerialPort& port, SerialWatch& watch);

  [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] int Read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] bool WaitReadable(std::chrono::nanoseconds timeout) override;
  [[nodiscard]] int Available() override;
  [[nodiscard]] int ReadPolls() const override { return 700; }
  [[nodiscard]] std::chrono::nanoseconds OutputDrainTime() override;
  [[nodiscard]] bool IsLinkDown() override;
  [[nodiscard]] bool IsCallDown() const override;
  void ClearRx() override;
  void ClearTx() override;

 private:
  [[nodiscard]] bool Usable() const;
  [[nodiscard]] bool FromQueue() const;
  // True when the port itself is to be asked whether it has hung up (a system call).
  [[nodiscard]] bool TimeToLookAtThePort();

  // The port keeps what it wrote and has not yet sent, at its speed: a write fails only when the
  // line took nothing for longer than that output needs, and the transfer asks it how long until
  // its last bytes have left.
  CSerialPort& port_;
  SerialWatch& watch_;
  bool hung_up_ = false;  // seen by our own waits; a hung-up line stays hung up
  std::chrono::steady_clock::time_point next_hang_up_look_{};  // the port is asked again from then
};
