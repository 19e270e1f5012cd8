// UsbExchange: the simulated exchange behind the simulated vendor USB library. It listens at the
// process's simulated-library socket, takes one opened device at a time and plays the exchange on
// its device line (SimulatedExchange with the USB console wrappers), with the library's faults and
// the removal of the device at any moment.
//
// Threads: the exchange runs on threads of its own; every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/rcu_sim.h"
#include "sim/usb_device_listener.h"

namespace sim {

struct UsbFaults {
  UsbLibraryFaults library;
  int remove_after_frames = 0;  // N > 0: the device is pulled out once the N-th frame arrived
};

class UsbExchange {
 public:
  // socket_path: where the library finds the device (UsbSimSocketPath() for the process's own).
  UsbExchange(std::string socket_path, Script script, UsbFaults faults = {});
  ~UsbExchange();
  UsbExchange(const UsbExchange&) = delete;
  UsbExchange& operator=(const UsbExchange&) = delete;

  [[nodiscard]] bool Listening() const;

  // The record of the current device (or of the last one, once it was closed); empty before the
  // first open.
  [[nodiscard]] sim::Record Record() const;
  [[nodiscard]] int DeviceOpens() const;
  [[nodiscard]] int DeviceCloses() const;
  // The current (or last) device's dwSendSetupPacket calls.
  [[nodiscard]] std::vector<UsbSetupPacket> SetupPackets() const;
  [[nodiscard]] bool WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                             std::chrono::milliseconds real_timeout) const;
  // Pulls the device out now.
  void RemoveDevice();
  // Stops listening and ends the running exchange.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A stream data-phase hook (lrzsz's) over the USB device line: a relay turns the line's packets
// into a byte stream and back, so rz and sz never see a packet boundary.
[[nodiscard]] std::function<void(const DataPhase&)> OverUsbPackets(std::function<void(const DataPhase&)> stream_hook);

}  // namespace sim
