// CSerialPort: the serial link of the maintenance sessions, a tty in raw 8N1 mode at one of the
// table speeds, or, on the modem link, the connected call's tty at the speed it already has.
//
// Port labels "COM1" ... "COM8" map to devices through the settings (profile_keys.h). The port is
// opened for exclusive use. A write gives up when the line takes nothing for longer than the
// output already queued needs at the port's speed, plus a second (a slow line that keeps taking
// bytes is waited for), and at once when the line hangs up; reads take what is queued and never
// wait.
//
// The session worker opens, writes, reads and closes. During a data phase the transfer thread
// writes and another thread reads the same descriptor (CommHandle); the worker leaves the port
// alone then.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/output_queue.h"
#include "platform/unique_fd.h"

// Speeds by speed index 0 to 6.
inline constexpr int BaudRateTable[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600};
inline constexpr int kBaudRateCount = 7;

// Closing lets pending output go out for at most this long.
inline constexpr std::chrono::milliseconds kCloseDrainLimit{1000};

class CSerialPort {
 public:
  CSerialPort() = default;
  // Closes the port if it is still open: a port is never left busy behind a deleted object.
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens port "COM<port_text>" ("1" for the first port) at the speed of speed_index. On failure
  // nothing stays open.
  [[nodiscard]] bool OpenPort(std::string_view port_text, int speed_index);
  // Lets pending output go out (for at most a second), discards pending input, drops DTR and
  // closes. Always true.
  bool ClosePort();

  // True only when every byte was written.
  [[nodiscard]] bool WritePort(std::span<const std::uint8_t> bytes);
  // Reads at most most bytes of what is queued; 0 at once when nothing is.
  [[nodiscard]] int ReadPort(std::uint8_t* buffer, int most);
  [[nodiscard]] bool PurgeRx();

  [[nodiscard]] bool IsOpen() const { return m_bPortOpen; }
  // The descriptor handed to the data phase and the watch thread (-1 when closed).
  [[nodiscard]] int CommHandle() const { return m_hComDev.Get(); }

 private:
  [[nodiscard]] bool SetTimeouts();
  [[nodiscard]] bool SetState(int speed_index, bool keep_speed);
  void Fail();
  // Closes the descriptor, first giving up the exclusive claim if this port made it.
  void Release();

  bool m_bPortOpen = false;
  platform::UniqueFd m_hComDev;
  // What the port has written and not yet sent, at the speed it was set to.
  platform::tty::OutputQueue m_outQueue;
  // True when this port opened the device itself and so holds its exclusive claim (not on the
  // modem link, whose line belongs to the call).
  bool m_bClaimedExclusive = false;
};
