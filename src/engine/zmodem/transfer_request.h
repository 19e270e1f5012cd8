// What a session hands to the file transfer for one data phase, and what it gets back.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The link a transfer runs on, in the high byte; the sessions pass the low byte as 0.
enum LinkCode : std::uint16_t {
  LINK_ISDN = 0x100,
  LINK_SERIAL = 0x200,
  LINK_TCP = 0x400,
  LINK_MODEM = 0x800,
  LINK_USB = 0xA00,
};

[[nodiscard]] inline std::uint16_t LinkOf(std::uint16_t link_code) { return link_code & 0xFF00; }

enum class TransferDirection { kSend, kReceive };

// Transfer result codes: only kTransferOk counts as success.
inline constexpr int kTransferOk = 0;
inline constexpr int kTransferLinkLost = -3;
inline constexpr int kTransferGaveUp = -4;  // also the value while a transfer runs
inline constexpr int kTransferReceiveFailed = -5;
inline constexpr int kTransferWriteFailed = -11;
inline constexpr int kTransferSendFailed = -13;

struct TransferRequest {
  TransferDirection direction = TransferDirection::kSend;
  std::uint16_t link_code = LINK_SERIAL;
  int comm_handle = -1;  // the serial, modem or USB descriptor
  std::string path;      // the file the block is read from or written to
  std::uint64_t block_offset = 0;  // where the block's data lies in the file
  std::uint32_t block_size = 0;
};

struct TransferResult {
  std::time_t start_time = 0;
  std::time_t end_time = 0;
  std::string received_file_name;
  long bytes_transferred = 0;
  int cps = 0;
  int total_retries = 0;
  int result_code = kTransferGaveUp;
};
