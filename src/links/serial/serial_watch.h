// The serial watch thread: during a data phase on the serial and modem links it is the port's only
// reader, moving every byte that arrives into the receive queue, from which the transfer reads.
// It runs while the receive-queue mode is on and is ended by clearing that mode and joining it. A
// port that hangs up is reported through g_bPortHungUp, once every byte before it is in the queue.
#pragma once

#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "platform/event.h"

// Reads, without waiting, what the port holds (at most most bytes): the count, 0 for none or on
// failure.
[[nodiscard]] int CommReadAvailable(int comm_handle, std::uint8_t* buffer, int most);

// The thread routine: 0 at its end, 1 when the port could not be watched (started is then not set).
// earlier: bytes that arrived before the watch began (behind the last frame read); they go into
// the queue first, so the transfer sees the exchange's bytes in the order they came.
int SerialWatchThreadProc(int comm_handle, platform::Event& started, std::span<const std::uint8_t> earlier = {});

// Owns one watch thread for one data phase.
class SerialWatch {
 public:
  SerialWatch() = default;
  ~SerialWatch();
  SerialWatch(const SerialWatch&) = delete;
  SerialWatch& operator=(const SerialWatch&) = delete;

  // Sets the receive-queue mode, starts the thread and waits until it runs or has ended.
  void Start(int comm_handle, std::vector<std::uint8_t> earlier = {});
  // Clears the receive-queue mode and waits for the thread's end.
  void Stop();

 private:
  std::thread thread_;
  platform::Event started_{platform::Event::Mode::kAutoReset};
  platform::Event ended_{platform::Event::Mode::kManualReset};
};
