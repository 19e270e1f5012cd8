// The steps around each database block, shared by the serial, modem, TCP and USB sessions: the
// block announcement (DATABASE_INF, SERVICE_START_REQ) before each data phase, the Flag1 marks, and
// the service end.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/session/step_table.h"

class DatabaseFile;
class SessionLink;

struct DbConfirmForm {
  bool clear_buffers;           // every pass starts with empty send and receive buffers (TCP)
  bool report_block_count;      // "Max Block Number : %d" (TCP)
  const char* address_format;   // the block's address and size line
};

inline constexpr DbConfirmForm kSerialDbConfirm{
    .clear_buffers = false,
    .report_block_count = false,
    .address_format = " DB Address = 0x%X, DB Size = 0x%X",
};

// TCP: a late answer to an earlier block's request, still pending, must not answer this block's.
inline constexpr DbConfirmForm kTcpDbConfirm{
    .clear_buffers = true,
    .report_block_count = true,
    .address_format = "DB Address = 0x%X, DB Size = 0x%X",
};

// The block the current data phase moves.
struct DbBlock {
  std::uint32_t size = 0;   // m_dwDBSize
  std::uint64_t file_offset = 0;
};

// D1 to D7: announces the next block of the range (kSuccess), or, when the range is done, marks it
// in Flag1 and completes a download (kAlternative). kFailure when the exchange does not take part.
[[nodiscard]] StepOutcome ConfirmDbBlock(SessionLink& link, const DbConfirmForm& form, DatabaseFile& file, int range,
                                         DbBlock& block);

// D2: the range is done. Flag1 marks it in the file; a download then replaces the user's file
// (a failure to mark or replace clears the data-success flag).
void CompleteRange(DatabaseFile& file, int range);

// After a failed download: clears the range's Flag1 bits in the file the download wrote.
void ResetFlag1AfterFailedDownload(const DatabaseFile& file, int range);

// SERVICE_END_INF; the reset flag asks the exchange to restart after a successful upload. A frame
// that went short goes again whole, at most three times in all.
void FinishService(SessionLink& link, std::uint8_t service, bool reset);

// The reset flag of the service end: only after a successful upload, and only when asked for.
[[nodiscard]] bool ResetAfterService();
