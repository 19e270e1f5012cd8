// The exchange's side of a FAST data phase over TCP: it accepts the PC's data connection on the
// FAST listener, then takes the block of an upload or sends the block of a download as raw bytes,
// and closes. Faults make it close early, reset the connection, send a short block or extra bytes,
// stall (a long stall: it never reads), never accept, reset the session's connection in the
// middle of an upload, or move the data at a crawl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/rcu_sim.h"

namespace sim {

struct FastFaults {
  std::optional<std::size_t> close_after;  // close (FIN) after this many bytes of the block
  bool reset = false;                      // with close_after: a reset (RST) instead of a FIN
  bool cut_link = false;                   // with close_after: the session link goes as well (the cable)
  std::size_t extra_bytes = 0;             // a download sends this many bytes beyond the block
  platform::Millis stall{0};               // pause before the first byte
  bool never_accept = false;               // the data connection is never accepted
  // An upload: after this many bytes the session's connection is reset (RST); the data connection
  // stays open and is read no more, until the PC closes it.
  std::optional<std::size_t> reset_session_after;
  // Bytes a second (protocol time) that the exchange reads of an upload or sends of a download;
  // 0: as fast as the connection goes.
  std::size_t bytes_per_second = 0;
};

// The faults that stand for an exchange that does not take or send a block, one at a time.
[[nodiscard]] inline FastFaults NeverReading() {
  FastFaults faults;
  faults.stall = platform::Millis(600000);
  return faults;
}
[[nodiscard]] inline FastFaults NeverAccepting() {
  FastFaults faults;
  faults.never_accept = true;
  return faults;
}
[[nodiscard]] inline FastFaults ResettingTheSessionAfter(std::size_t bytes) {
  FastFaults faults;
  faults.reset_session_after = bytes;
  return faults;
}
[[nodiscard]] inline FastFaults MovingBytesASecond(std::size_t rate) {
  FastFaults faults;
  faults.bytes_per_second = rate;
  return faults;
}

struct FastRecord {
  std::mutex lock;
  std::vector<Bytes> uploaded_blocks;  // what arrived, per upload data phase
  int downloads_sent = 0;              // download data phases whose bytes all went out
  int connections = 0;                 // data connections accepted
  // The last data phase: when its first and last data byte arrived (upload) or went out
  // (download).
  std::chrono::steady_clock::time_point first_byte{};
  std::chrono::steady_clock::time_point last_byte{};
};

[[nodiscard]] std::function<void(const DataPhase&)> FastDataPhase(std::shared_ptr<FastRecord> record,
                                                                 BlockContent content, FastFaults faults = {});

}  // namespace sim
