// What a session hands to the file transfer for one data phase, and what it gets back. The
// request carries everything the transfer needs: the link's back-end, the FAST runner where the
// link has one and whether this transfer uses it, the pacing inputs, the protocol text and the
// counters the progress dialog shows. The transfer reads nothing else of the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "engine/zmodem/pacing.h"
#include "links/link_code.h"

class ZmodemLink;
class FastTransfer;
struct SendForm;

enum class TransferDirection { kSend, kReceive };

// Transfer result codes: only kTransferOk counts as success.
inline constexpr int kTransferOk = 0;
inline constexpr int kTransferLinkLost = -3;
inline constexpr int kTransferGaveUp = -4;  // also the value while a transfer runs
inline constexpr int kTransferReceiveFailed = -5;
inline constexpr int kTransferWriteFailed = -11;
inline constexpr int kTransferSendFailed = -13;

// What the progress dialog shows of the running transfer: written by the transfer thread, read by
// the dialog's timer.
struct TransferCounters {
  std::atomic<long> bytes_done{0};   // bytes of the current block moved so far
  std::atomic<int> retry_count{0};   // retries of the current transfer
};

struct TransferRequest {
  TransferDirection direction = TransferDirection::kSend;
  // The link's back-end, owned by the session's link object; null: no link (the transfer does
  // not start).
  ZmodemLink* link = nullptr;
  // The link's FAST bulk transfer, null where it has none; by_fast: this transfer moves its data
  // by FAST instead of ZMODEM (decided by the session).
  FastTransfer* fast_transfer = nullptr;
  bool by_fast = false;
  PacingInputs pacing{LINK_SERIAL, SystemKind::kZel300, 0, 0};  // the link code travels here
  std::string protocol_text;                  // "DB Uploading through SERIAL Port" and the like
  TransferCounters* counters = nullptr;       // null: nobody shows them
  std::string path;                           // the file the block is read from or written to
  std::uint64_t block_offset = 0;             // where the block's data lies in the file
  std::uint32_t block_size = 0;
  const SendForm* send_form = nullptr;        // how the program sends; none: dbferry's form
  // Tells the user something without waiting for an answer (the session host's Notify); any
  // thread. Empty: nobody is told.
  std::function<void(std::string_view)> notice;
};

struct TransferResult {
  std::time_t start_time = 0;
  std::time_t end_time = 0;
  std::string received_file_name;
  long bytes_transferred = 0;
  int cps = 0;
  int total_retries = 0;
  int result_code = kTransferGaveUp;
  // How a transfer ended, for the session's report of its failure: the link was down when it ended
  // (or the link had asked for the cancel), or the user cancelled it.
  bool link_lost = false;
  bool cancelled = false;
};
