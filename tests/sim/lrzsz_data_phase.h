// The exchange's side of a data phase, played by lrzsz: rz takes the block or image of an upload
// (handed to the exchange through DataPhase::take_upload), sz -e
// (with ZSINIT, as the exchange sends) sends the block of a download, over the link as it is: the
// pseudo-terminal of the serial cable or the session connection over TCP. lrzsz needs a blocking
// line, so the link is made blocking while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/rcu_sim.h"

namespace sim {

struct LrzszRecord {
  std::mutex lock;
  std::vector<Bytes> uploaded_blocks;  // what rz received, per upload data phase
  int downloads_sent = 0;              // data phases in which sz ended well
  std::vector<int> exit_codes;
};

// What the exchange holds at an address: the bytes a download sends.
using BlockContent = std::function<Bytes(std::uint32_t address, std::uint32_t size)>;

// peer_timeout_tenths: lrzsz's own time-out (its -t), 0 for its default. Over a slow emulated
// line lrzsz needs a longer one: its time-outs count from when its pseudo-terminal took the bytes,
// and a full one holds eleven seconds of a 19200 bit/s line.
[[nodiscard]] std::function<void(const DataPhase&)> LrzszDataPhase(const std::string& folder,
                                                                  std::shared_ptr<LrzszRecord> record,
                                                                  BlockContent content, int peer_timeout_tenths = 0);

}  // namespace sim
