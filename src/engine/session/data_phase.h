// A session's data phase over its link: the link's back-end (link code, ZMODEM line, FAST runner),
// the inputs every link hands the transfer (pacing, protocol text, FAST or not, counters) and the
// file, or the block of it, to move. The database session and the upgrade session run their data
// phases through it; around it each keeps its own pauses and its link's Begin/EndDataPhase.
//
// On the session worker thread.
#pragma once

#include <cstdint>
#include <string>

struct SendForm;
class DatabaseLink;
class SessionHost;

struct DataPhaseFile {
  std::string path;
  std::uint64_t block_offset = 0;
  std::uint32_t block_size = 0;       // 0: the whole file
  const SendForm* send_form = nullptr;  // none: dbferry's form
};

// Sends (or receives into) the file over the link; returns the transfer's result code (0 success).
// A failed transfer's reason is written as a status line and kept for the failure report.
[[nodiscard]] int TransferOverLink(SessionHost& host, DatabaseLink& link, bool sending, const DataPhaseFile& file);
