// SerialWatch: the serial watch thread and the receive queue it fills. During a data phase on the
// serial and modem links the thread is the port's only reader, moving every byte that arrives
// into the queue, from which the transfer reads (serial_zmodem_link.h). It runs while the queue
// mode is on and is ended by clearing that mode and joining it. A port that hangs up is reported
// (PortHungUp) once every byte before it is in the queue; a dropped modem call ends the thread.
//
// Threads: Start and Stop are called by the session worker; the thread reads the port and writes
// the queue; the transfer thread reads the queue and asks the two flags. The queue carries its
// own lock; the flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "links/byte_queue.h"
#include "platform/event.h"

class CSerialPort;

// Received bytes on their way from the watch thread to the transfer.
inline constexpr int kRecvQueueSize = 32768;

class SerialWatch {
 public:
  // call_connected: the modem call's state on a modem link, null on the cable.
  SerialWatch(CSerialPort& port, const std::atomic<bool>* call_connected);
  ~SerialWatch();
  SerialWatch(const SerialWatch&) = delete;
  SerialWatch& operator=(const SerialWatch&) = delete;

  // Sets the queue mode, starts the thread and waits until it runs or has ended. earlier: bytes
  // that arrived before the watch began (behind the last frame read); they go into the queue
  // first, so the transfer sees the exchange's bytes in the order they came.
  void Start(std::vector<std::uint8_t> earlier = {});
  // Clears the queue mode and waits for the thread's end.
  void Stop();

  // The thread routine: 0 at its end, 1 when the port could not be watched (started is then not
  // set and the queue is left as it was).
  int SerialWatchThreadProc(platform::Event& started, std::span<const std::uint8_t> earlier);

  // While set, what the port receives is read from the queue.
  [[nodiscard]] bool QueueMode() const { return use_queue_.load(); }
  // The port hung up, and every byte before the hang-up is in the queue.
  [[nodiscard]] bool PortHungUp() const { return hung_up_.load(); }
  // The thread has ended (by Stop, a dropped call, or a port it could not watch).
  [[nodiscard]] bool ThreadEnded() const { return ended_.IsSet(); }
  [[nodiscard]] CByteQueue& Queue() { return queue_; }
  // True on a modem link whose call has dropped.
  [[nodiscard]] bool CallDown() const { return call_connected_ != nullptr && !call_connected_->load(); }

 private:
  void WaitForInput();

  CSerialPort& port_;
  const std::atomic<bool>* const call_connected_;
  CByteQueue queue_{kRecvQueueSize};
  std::atomic<bool> use_queue_{false};
  std::atomic<bool> hung_up_{false};
  std::thread thread_;
  platform::Event started_{platform::Event::Mode::kAutoReset};
  platform::Event ended_{platform::Event::Mode::kManualReset};
};
