// The exchange's end of the simulated vendor USB library. The library (libTOVE_BRIX.so, built
// with the tests) reaches its device through a Unix socket at the path in TOVE_BRIX_SIM_SOCKET:
// hOpenDevice connects two SOCK_SEQPACKET lines to it, the device line (one packet each way per
// library write and per exchange write, data only) and a control line (the library's faults and
// the removal, from this side; the orderly close, from the library's). Nothing listening: no
// device.
//
// The listener lives in a folder of the test's own (0700); it is never reachable from outside
// the user's account.
//
// Threads: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/usb/usb_sim_wire.h"  // UsbLibraryFaults, UsbSetupPacket

namespace sim {

// One opened device, as the exchange's side sees it.
class UsbDevicePeer {
 public:
  virtual ~UsbDevicePeer() = default;
  // The device line: non-blocking SOCK_SEQPACKET; one write is one packet the library delivers.
  [[nodiscard]] virtual int DataFd() const = 0;
  // Pulls the device out: the library writes its removal notice, then its calls on the device fail.
  virtual void Remove() = 0;
  // True once the library closed the device (CloseDevice), as opposed to a removal.
  [[nodiscard]] virtual bool ClosedByLibrary() const = 0;
  // Takes the device line over (for a SimulatedExchange); DataFd is -1 afterwards.
  [[nodiscard]] virtual platform::UniqueFd TakeDataLine() = 0;
  // Every dwSendSetupPacket so far; the call returns only once its record is here.
  [[nodiscard]] virtual std::vector<UsbSetupPacket> SetupPackets() const = 0;
  // What the library's CloseDevice waits for (on the listener's thread, before the close is
  // counted), so that whoever reads the device line has taken all that came before the close.
  // Bounded by the caller: the library gives up after two seconds.
  virtual void SetCloseWait(std::function<void()> wait) = 0;
};

class UsbDeviceListener {
 public:
  // Listens at socket_path (created; an old socket there is replaced).
  UsbDeviceListener(std::string socket_path, UsbLibraryFaults faults = {});
  ~UsbDeviceListener();
  UsbDeviceListener(const UsbDeviceListener&) = delete;
  UsbDeviceListener& operator=(const UsbDeviceListener&) = delete;

  [[nodiscard]] bool Listening() const;
  [[nodiscard]] const std::string& SocketPath() const;

  // Waits (real time) for the next opened device; null when the time ran out or Stop was called.
  [[nodiscard]] std::unique_ptr<UsbDevicePeer> Accept(std::chrono::milliseconds real_timeout);
  [[nodiscard]] int Opens() const;   // devices opened (refused opens not counted)
  [[nodiscard]] int Closes() const;  // devices the library closed (CloseDevice returns once counted)
  [[nodiscard]] bool WaitForCloses(int count, std::chrono::milliseconds real_timeout) const;
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The socket path the simulated library reads from TOVE_BRIX_SIM_SOCKET in this process: a fresh
// 0700 folder of this process's own, set once before any thread starts.
[[nodiscard]] const std::string& UsbSimSocketPath();

// The simulated library's absolute path (the build's tests/sim/usb/libTOVE_BRIX.so), and the
// variant built without one of the eight operations.
[[nodiscard]] std::string UsbSimLibraryPath();
[[nodiscard]] std::string UsbSimLibraryWithoutPath(std::string_view operation);

}  // namespace sim
