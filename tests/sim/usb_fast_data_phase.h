// The exchange's side of a FAST data phase over USB, on the device line: an upload takes frames
// (02, the service class, 0x15, the length high and low, the data, 03; every frame but the last
// carries 1024 bytes) and keeps the block; a download sends the block in packets of 1024 bytes,
// the last one padded to 1024 or exactly the rest. Faults cut a packet short, pull the device out
// after some bytes, stall, or send packets beyond the block.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/rcu_sim.h"

namespace sim {

struct UsbFastFaults {
  bool pad_last_packet = true;                  // download: the last packet padded to 1024 bytes
  std::optional<std::size_t> short_packet_at{}; // download: the packet at this block offset is cut
  std::size_t short_packet_bytes = 100;
  std::optional<std::size_t> remove_after{};    // the device is pulled out after this many data bytes
  platform::Millis stall{0};                    // pause before the first packet (download)
  std::size_t extra_packets = 0;                // download: packets beyond the block
  std::optional<std::size_t> long_packet_at{};  // download: the packet at this block offset is 1025 bytes
};

struct UsbFastRecord {
  std::mutex lock;
  std::vector<Bytes> uploaded_blocks;  // the data of each upload, frames unpacked
  std::vector<std::string> frame_faults;  // what was wrong with a frame received (class, length, ETX)
  std::vector<std::uint8_t> frame_classes;  // the service class of every frame received
  int downloads_sent = 0;              // download data phases whose packets all went out
  std::chrono::steady_clock::time_point first_byte{};
  std::chrono::steady_clock::time_point last_byte{};
};

[[nodiscard]] std::function<void(const DataPhase&)> UsbFastDataPhase(std::shared_ptr<UsbFastRecord> record,
                                                                    BlockContent content, UsbFastFaults faults = {});

}  // namespace sim
