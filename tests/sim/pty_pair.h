// PtyPair: a pseudo-terminal standing in for the serial cable between the PC and the exchange.
// The PC side opens the slave by its path as its serial port; the simulated exchange reads and
// writes the master.
//
// The pair keeps a descriptor of the slave open for its whole life. Without it the master reads
// EIO as soon as the PC closes its port, and a PC that closes and opens the port again between
// two sessions would find the cable gone. Both sides are raw from the start, so nothing written
// before the PC sets its own line settings is echoed or translated.
//
// Not thread-safe: one thread sets the pair up and drops it; the descriptors themselves may be
// used from other threads.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace sim {

class PtyPair {
 public:
  // Opens a new pair. Throws std::system_error when the system has no pseudo-terminal to give.
  [[nodiscard]] static PtyPair Open();

  PtyPair(PtyPair&&) = default;
  PtyPair& operator=(PtyPair&&) = default;

  // The exchange's end. TakeMaster hands it over (to a SimulatedExchange, which then owns it).
  [[nodiscard]] int MasterFd() const { return master_.Get(); }
  [[nodiscard]] platform::UniqueFd TakeMaster() { return std::move(master_); }

  // The PC's serial port: the device path to put into "COMConfiguration"/"COM<n>".
  [[nodiscard]] const std::string& SlavePath() const { return slave_path_; }

  // Pulls the cable: closes the master (if the pair still holds it) and the kept slave. The PC's
  // open port sees a hang-up and the path cannot be opened again.
  void DropLink();

  // The PC opens its port for exclusive use (TIOCEXCL). On a pseudo-terminal that flag outlives
  // the PC's close while the pair keeps the slave open, so an unprivileged PC could not open the
  // port again. A test that lets the PC open the port more than once calls this in between.
  [[nodiscard]] bool AllowReopen();

  // Bytes written at the master that the PC has not read yet (-1 once the cable is pulled).
  [[nodiscard]] int SlaveInputCount() const;

 private:
  PtyPair() = default;

  platform::UniqueFd master_;
  platform::UniqueFd slave_;
  std::string slave_path_;
};

}  // namespace sim
