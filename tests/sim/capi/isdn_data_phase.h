// The exchange's side of an ISDN data phase: numbered DATA_PC frames of 1024 data bytes with a
// 16-bit sum, one frame per DATA_B3 block, each answered by DATA_ACK or DATA_NACK with the block
// number. In an upload the PC sends and the exchange checks number and sum and answers; in a
// download the exchange sends the block's frames, starting when the PC asks with DATA_NACK 0,
// and goes on as the PC's answers say (DATA_ACK n: the next one, DATA_NACK n: n again). An
// upgrade's image is an upload that ends where the PC sends another frame (its CHECKSUM_INF).
//
// Faults, each once per block number in each phase: a NACK in place of the ACK, silence in place of the answer
// (upload) or of the frame (download), PACKET_FAIL in place of the answer, a download frame with a
// wrong sum or with only part of its data (also every time); and the line lost when a block is
// reached.
//
// Threads: the hook runs on the exchange's thread; the record is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/lrzsz_data_phase.h"
#include "sim/rcu_sim.h"

namespace sim {

inline constexpr std::size_t kIsdnDataBytes = 1024;
inline constexpr std::size_t kIsdnDataPcSize = 1036;

// A DATA_PC frame: STX, service, 0x15, block number and valid length (most significant byte
// first), 1024 data bytes (zeros behind the valid ones), the sum of all bytes before it, ETX.
[[nodiscard]] Bytes IsdnDataPc(std::uint8_t service, std::uint32_t number, std::span<const std::uint8_t> data);

struct IsdnDataFaults {
  std::set<std::uint32_t> nack_blocks;         // upload: answered with DATA_NACK once
  std::set<std::uint32_t> refused_blocks;      // upload: answered with DATA_NACK every time
  std::set<std::uint32_t> silent_blocks;       // upload: the first arrival is not answered; download: not sent
  std::set<std::uint32_t> packet_fail_blocks;  // upload: the first arrival is answered with PACKET_FAIL
  std::set<std::uint32_t> bad_sum_blocks;      // download: first sent with a wrong sum
  // Download: sent short (half its data, its count saying so, its sum right): the first time, or
  // every time.
  std::set<std::uint32_t> short_blocks;
  std::set<std::uint32_t> always_short_blocks;
  std::optional<std::uint32_t> lose_line_at;   // the line is lost when this block arrives or is due
  // The exchange falls silent when this block arrives (upload) or is due (download), the line up.
  std::optional<std::uint32_t> silent_from;
};

struct IsdnDataRecord {
  std::mutex lock;
  std::vector<Bytes> uploaded_blocks;  // the data of each upload phase, in order
  int downloads_sent = 0;              // download phases whose every block was acknowledged
  int nacks_received = 0;              // download: DATA_NACKs the PC sent (its start request included)
  int frames_received = 0;             // upload: DATA_PC frames, resent ones included
};

// The hook for Script::data_phase; content gives a download's bytes for the block's address and
// size, as on the other links.
[[nodiscard]] std::function<void(const DataPhase&)> IsdnDataPhase(std::shared_ptr<IsdnDataRecord> record,
                                                                 BlockContent content, IsdnDataFaults faults = {});

}  // namespace sim
