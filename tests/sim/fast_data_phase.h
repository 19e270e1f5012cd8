// The exchange's side of a FAST data phase over TCP: it accepts the PC's data connection on the
// FAST listener, then takes the block of an upload or sends the block of a download as raw bytes,
// and closes. Faults make it close early, reset the connection, send a short block or extra bytes,
// or stall.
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
};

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
