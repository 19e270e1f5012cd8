// The ISDN data phases: one memory block of the database moved inside the maintenance protocol as
// numbered, summed DATA_PC frames of 1024 data bytes, one frame in flight at a time.
//
// Upload: the PC sends blocks 0, 1, 2 ... and the exchange answers each with DATA_ACK or
// DATA_NACK; a block goes again after a NACK or a missing answer, at most three more times.
// Download: the PC asks for the data with DATA_NACK 0, checks the number and sum of every block
// that comes, writes it and answers DATA_ACK, or DATA_NACK to have it sent again; the exchange's
// repeat of the block before is acknowledged again and not written twice.
//
// A download writes each block at its own place and never past the end of the memory block, and
// a write that fails or comes short fails the phase: a database with a hole in it must not be
// reported as downloaded. A block with a wrong sum, or one before the last that is not full (the
// last short of the memory block's rest), is damaged: it is asked for again, and the fourth
// damaged arrival in a row ends the phase as a failed block.
//
// The texts of a phase are the running program's (ProgramVariant): swlift sends its image as an
// upload with its own banner and closing text, and does not trace each block it builds.
//
// Threads: the session worker only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

struct IsdnWaitState;
namespace isdn_session {
class IsdnTransferClock;
}

// The memory block the phase moves.
struct IsdnDataRange {
  std::uint64_t file_offset = 0;  // where the block lies in the database file
  std::uint32_t size = 0;         // its bytes
  std::string path;               // the file, for the texts
};

class IsdnDataPhase {
 public:
  IsdnDataPhase(IsdnWaitState& wait, isdn_session::IsdnTransferClock& clock, const platform::UniqueFd& file,
                IsdnDataRange range);

  // Both return 0 when every block of the range was moved, else the session's result code.
  [[nodiscard]] int IsdnSendDbRange();
  [[nodiscard]] int IsdnReceiveDbRange();

  // The system's error number of the download's write that failed (a full disk, a file-size
  // limit); 0 when none failed.
  [[nodiscard]] int WriteError() const { return write_error_; }

  // The blocks of the range (1024 bytes each, the last one possibly short).
  [[nodiscard]] std::uint32_t RangeBlocks() const { return range_blocks_; }

 private:
  // Upload.
  [[nodiscard]] int IsdnBuildDataBlock();
  [[nodiscard]] int IsdnSendBlockWithRetry();
  [[nodiscard]] int IsdnSendDataPc();
  // Download.
  [[nodiscard]] int receive_packet(std::uint32_t& expected);
  [[nodiscard]] int TakeBlock(std::uint32_t& expected);
  // DATA_NACK for a damaged block, or the phase's failure once it came damaged too often.
  [[nodiscard]] int RefuseDamagedBlock(std::uint32_t block_no);
  [[nodiscard]] int IsdnSendAckNack(bool ack, std::uint32_t block_no);

  void StartPhase(std::string_view banner, const char* status_line);
  // The end of a phase that moved every block: its status line and, verbose, its protocol text.
  void PhaseCompleted();
  void BlockDone();
  void Protocol(const char* format, ...) __attribute__((format(printf, 2, 3)));

  IsdnWaitState& wait_;
  isdn_session::IsdnTransferClock& clock_;
  const platform::UniqueFd& file_;
  IsdnDataRange range_;
  std::uint32_t range_blocks_;
  std::uint32_t g_nCurBlock = 0;
  std::uint64_t g_nBytesMoved = 0;        // of the range, read and acknowledged or written
  std::uint32_t g_nLastBlockLength = 0;
  int g_nRetransmitCount = 0;
  int Retry_count = 0;
  int g_nDamagedCount = 0;  // damaged arrivals of the expected block in a row (download)
  int write_error_ = 0;
};
