// SerialLine: one serial line (the serial cable, or the connected call of the modem link) and
// everything that works on it. It owns the port, the watch thread with its receive queue and the
// data phase's ZMODEM back-end; nobody else reads, waits on or writes the port. The session reads
// and writes its console text and frames through it, runs each data phase between
// BeginDataPhase and EndDataPhase, and hands DataLink to the transfer.
//
// A line on a modem call is made with the call's state (g_bModemConnected): once the call drops,
// the line is down for the session, the watch thread and the transfer. The cable has no such
// state.
//
// Threads: the session worker opens, reads, writes, begins and ends data phases and closes.
// Between BeginDataPhase and EndDataPhase the watch thread reads the port and the transfer thread
// uses DataLink; the worker leaves the port alone then.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "links/serial/serial_port.h"
#include "links/serial/serial_watch.h"
#include "links/serial/serial_zmodem_link.h"
#include "platform/unique_fd.h"

class SerialLine {
 public:
  // call_connected: the modem call's state for a line on a modem call, null for the cable.
  explicit SerialLine(const std::atomic<bool>* call_connected = nullptr);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens port "COM<port_text>" at the speed of speed_index (on the modem link, the call's line).
  [[nodiscard]] bool Open(std::string_view port_text, int speed_index);
  // Takes over a line that somebody else has set up (a test's pseudo-terminal, an emulated cable).
  [[nodiscard]] bool OpenOn(platform::UniqueFd line);
  // Ends a data phase still running and closes the port.
  void Close();
  [[nodiscard]] bool IsOpen() const { return port_.IsOpen(); }

  // True on a modem call that has dropped.
  [[nodiscard]] bool CallDown() const { return watch_.CallDown(); }

  // The session's bytes (console text and frames), outside a data phase. Write: true only when
  // every byte went out. Read: at most most bytes of what has arrived, 0 at once when nothing has.
  [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes) { return port_.WritePort(bytes); }
  [[nodiscard]] int Read(std::uint8_t* buffer, int most) { return port_.ReadPort(buffer, most); }
  [[nodiscard]] bool PurgeRx() { return port_.PurgeRx(); }

  // Starts the watch thread; earlier: bytes read behind the last frame, the transfer's first.
  void BeginDataPhase(std::vector<std::uint8_t> earlier = {});
  void EndDataPhase();
  // The data phase's ZMODEM back-end (valid as long as the line).
  [[nodiscard]] ZmodemLink& DataLink() { return data_link_; }
  // The watch thread of the data phase, with its queue and flags.
  [[nodiscard]] SerialWatch& Watch() { return watch_; }

 private:
  CSerialPort port_;
  SerialWatch watch_;
  SerialZmodemLink data_link_;
};
