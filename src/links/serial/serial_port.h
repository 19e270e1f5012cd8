// CSerialPort: the serial link of the maintenance sessions, a tty in raw 8N1 mode at one of the
// table speeds, or, on the modem link, the connected call's tty at the speed it already has.
//
// Port labels "COM1" ... "COM8" map to devices through the settings (profile_keys.h). The port is
// opened for exclusive use. A write gives up when the line takes nothing for longer than the
// output already queued needs at the port's speed, plus a second (a slow line that keeps taking
// bytes is waited for), and at once when the line hangs up; reads take what is queued and never
// wait.
//
// The port is the only one to touch its descriptor: every read, wait, write and purge goes
// through it. It belongs to a SerialLine (serial_line.h), which hands it to the session and, for a
// data phase, to the watch thread and the transfer.
//
// Threads: one thread writes (the session worker; during a data phase the transfer thread) and one
// thread reads and waits (the worker; during a data phase the watch thread) at a time; HungUp and
// InputCount only look, and any thread may ask them. Opening and closing happen on the worker
// while nobody else uses the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/line_hangup.h"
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
  // Takes over a line somebody else has set up (a test's pseudo-terminal, an emulated cable): its
  // settings and speed stay as they are; only reads and writes are made to return at once. False
  // (and nothing open) when the descriptor is not usable.
  [[nodiscard]] bool OpenOn(platform::UniqueFd line);
  // Lets pending output go out (for at most a second), discards pending input, drops DTR and
  // closes. Always true.
  bool ClosePort();

  // True only when every byte was written.
  [[nodiscard]] bool WritePort(std::span<const std::uint8_t> bytes);
  // Reads at most most bytes of what is queued; 0 at once when nothing is.
  [[nodiscard]] int ReadPort(std::uint8_t* buffer, int most);
  [[nodiscard]] bool PurgeRx();
  // Throws away what was written and has not gone out yet.
  [[nodiscard]] bool PurgeTx();

  // Bytes waiting in the input queue (0 when closed or unreadable).
  [[nodiscard]] int InputCount() const;
  // Waits up to the real time-out (0: looks once) for input. A closed port is quiet.
  [[nodiscard]] platform::tty::LineInput WaitInput(std::chrono::milliseconds timeout) const;
  // True when the line has hung up and nothing is left to read.
  [[nodiscard]] bool HungUp() const;
  // Real time until what this port has written has left it.
  [[nodiscard]] std::chrono::nanoseconds OutputDrainTime() const;

  [[nodiscard]] bool IsOpen() const { return m_bPortOpen; }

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
