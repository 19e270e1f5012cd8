// The ISDN data phases' frames: the DATA_PC in both directions and the answers the PC sends. The
// negotiation's requests are the other links' (engine/core/frames.h).
//
// On ISDN one frame travels as one DATA_B3 block, so the data frames carry no length byte: a
// DATA_PC is always 1036 bytes (STX, service, 0x15, a 32-bit block number, a 16-bit count of valid
// bytes, 1024 data bytes, a 16-bit sum of everything before it, ETX), numbers most significant
// byte first. The PC fills the bytes behind the valid ones with zeros; the sum covers them.
//
// Threads: pure functions, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isdn_session {

inline constexpr std::size_t kDataPcSize = 1036;
inline constexpr std::size_t kDataPcPayload = 1024;
inline constexpr std::size_t kDataPcDataOffset = 9;
// An answer is sent as its first 8 bytes (no ETX).
inline constexpr std::size_t kAckNackSize = 8;

using DataPcFrame = std::array<std::uint8_t, kDataPcSize>;

// The 16-bit sum of the bytes (carries beyond 16 bits dropped).
[[nodiscard]] std::uint16_t IsdnByteSum(std::span<const std::uint8_t> bytes);

// DATA_PC blocks of a memory block of this many bytes (1024 each, the last one possibly short).
[[nodiscard]] std::uint32_t DataPcBlockCount(std::uint32_t block_size);

// The valid bytes of the next DATA_PC: what was read, cut so that the block is not overrun.
[[nodiscard]] std::uint32_t DataPcValidLength(std::uint32_t bytes_read, std::uint64_t bytes_done,
                                              std::uint32_t block_size);

// A DATA_PC with the given valid bytes (at most 1024; zeros behind them) and its sum.
[[nodiscard]] DataPcFrame BuildDataPc(std::uint8_t service, std::uint32_t block_no, std::span<const std::uint8_t> data);

// A received DATA_PC as the download reads it.
struct DataPcView {
  std::uint32_t block_no = 0;
  std::uint16_t valid_length = 0;  // as the frame says
  bool sum_ok = false;
  // The data bytes to write: the valid ones, at most the 1024 the frame holds.
  std::span<const std::uint8_t> data;
};
// Nothing when the entry is not a DATA_PC's 1036 bytes.
[[nodiscard]] std::optional<DataPcView> ReadDataPc(std::span<const std::uint8_t> frame);

// DATA_ACK (ack) or DATA_NACK of a block as the PC sends it: 8 bytes.
[[nodiscard]] std::vector<std::uint8_t> BuildAckNack(std::uint8_t service, bool ack, std::uint32_t block_no);

// True when a DATABASE_RES entry (13 bytes) echoes the announced address and size in bytes 4
// to 11.
[[nodiscard]] bool DatabaseResEchoes(std::span<const std::uint8_t> answer, std::uint32_t address, std::uint32_t size);

// The packet log's line for an answer the PC sent: "ACK/NACK      > " and "%02x " per byte.
[[nodiscard]] std::string AckNackLogLine(std::span<const std::uint8_t> frame);

}  // namespace isdn_session
