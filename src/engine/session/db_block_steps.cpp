#include "engine/session/db_block_steps.h"

#include "engine/core/db_file_header.h"
#include "engine/core/file_write_failure.h"
#include "engine/core/frames.h"
#include "engine/core/session_buffers.h"
#include "engine/session/database_file.h"
#include "engine/session/db_file_check.h"
#include "engine/session/request_answer.h"
#include "engine/session/session_link.h"
#include "engine/session/session_state.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"

namespace {

constexpr AwaitedFrame kDatabaseRes{CLASS_CONTROL, DATABASE_RES, 13};
constexpr AwaitedFrame kStartAck{CLASS_CONTROL, START_ACK, 6};

}  // namespace

// D2: the range is done. Flag1 marks it in the file; a download then replaces the user's file.
void CompleteRange(DatabaseFile& file, int range) {
  const std::uint8_t bits = Flag1BitsOfRange(range);
  CDBFileHeader header(file.WorkingPath());
  const bool marked = header.SetFlag1(bits);
  if (marked) {
    AddStatusLineF("----------------- Success to set Flag1 : %x", bits);
  } else {
    AddStatusLineF("----------------- Fail to set Flag1 : %x, GetError = %d", bits, header.GetError());
  }
  if (!file.IsDownload()) return;
  // The user's file is replaced only by a complete, marked database.
  if (!marked || !file.Commit()) {
    if (marked) ReportFileWriteFailure(file.TargetPath(), file.Error());
    AddStatusLineF("Fail to replace DB file : %s", EscapeOutsideText(file.UserPath()).c_str());
    g_bDataSuccess = false;
  }
}

StepOutcome ConfirmDbBlock(SessionLink& link, const DbConfirmForm& form, DatabaseFile& file, int range,
                           DbBlock& block) {
  if (form.clear_buffers) {
    g_SendBuffer.Clear();
    g_RecvBuffer.Clear();
  }
  CDBFileHeader layout;
  int block_count = 0;
  if (!layout.GetBlockCount(range, block_count)) {
    WriteTrace("Invalid DB Range chosen");
    return StepOutcome::kFailure;
  }
  if (form.report_block_count) AddStatusLineF("Max Block Number : %d", block_count);

  const int index = g_nDBBlockIndex.load();
  if (index >= block_count) {
    CompleteRange(file, range);
    return StepOutcome::kAlternative;
  }

  AddStatusLineF("-------- Block Number : %d/%d -------", index + 1, block_count);
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  if (!layout.GetBlockAddress(range, address, index) || !layout.GetBlockSize(range, size, index)) {
    WriteTrace("Invalid DB Range chosen");
    return StepOutcome::kFailure;
  }
  g_nDBBlockIndex = index + 1;
  AddStatusLineF(form.address_format, address, size);
  block.size = size;
  block.file_offset = layout.BlockFileOffset(address);
  g_nShownBlockSize = size;
  g_nDataFileOffset = block.file_offset;
  AddStatusLineF("DB File Offset = 0x%X, DB data Size = 0x%X", static_cast<unsigned>(block.file_offset), size);
  // An upload never starts a block its file does not hold: the exchange would take part of it.
  if (!file.IsDownload() && !UploadFileHoldsBlock(file.WorkingPath(), block.file_offset + size)) {
    return StepOutcome::kFailure;
  }

  const RequestAnswer announce{
      .request = BuildDatabaseInf(address, size),
      .sent_line = ".Send DB start address and size",
      .ack = kDatabaseRes,
      .ack_line = "Receive DB info ACK",
      .nack = std::nullopt,
      .nack_line = {},
  };
  if (RequestAndAwait(link, announce).answer != Answer::kAck) return StepOutcome::kFailure;

  const RequestAnswer start{
      .request = BuildServiceStartReq(DbServiceCode()),
      .sent_line = ".Start was requested",
      .ack = kStartAck,
      .ack_line = " : Ready to start",
      .nack = std::nullopt,
      .nack_line = {},
  };
  if (RequestAndAwait(link, start).answer != Answer::kAck) return StepOutcome::kFailure;
  return StepOutcome::kSuccess;
}

void ResetFlag1AfterFailedDownload(const DatabaseFile& file, int range) {
  const std::uint8_t bits = Flag1BitsOfRange(range);
  CDBFileHeader header(file.WorkingPath());
  // The ISDN data phase leaves a line of progress dots open: the reset starts a line of its own.
  if (header.ResetFlag1(bits)) {
    AddStatusLineOnOwnLine(FormatText("----------------- Success to reset Flag1 : %x", bits));
  } else {
    AddStatusLineOnOwnLine(FormatText("----------------- Fail to reset Flag1 : %x, GetError = %d", bits, header.GetError()));
  }
}

void FinishService(SessionLink& link, std::uint8_t service, bool reset) {
  // The exchange does not answer the service end, and the session ends whatever happens here. One
  // that went short never reached the exchange: it goes again whole, as often as a request would.
  const MaintenanceFrame frame = BuildServiceEndInf(service, reset ? 1 : 0);
  for (int sends = 1; link.SendFrame(frame.Bytes()) == FrameSend::kShort && sends < kUnansweredWaitLimit; ++sends) {
  }
}

bool ResetAfterService() { return g_nUpDownSelect.load() != 1 && g_bDataSuccess.load() && g_nResetCheck == 1; }
