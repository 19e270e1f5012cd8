#include "engine/session/isdn/isdn_data_phase.h"

#include <algorithm>
#include <cstdarg>
#include <span>

#include "engine/session/isdn/isdn_frames.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_request.h"
#include "engine/session/isdn/isdn_transfer_time.h"
#include "engine/session/isdn/isdn_wait.h"
#include "engine/session/session_state.h"
#include "links/isdn/capi_protocol.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/file_io.h"
#include "platform/program_variant.h"

namespace {

using namespace isdn_session;

constexpr int kRetransmissions = 3;
constexpr int kDownloadTimeouts = 3;

// "> Curr[0x%08X] " and up to ten bytes, as the trace shows a block.
std::string BlockTraceLine(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  std::string line = FormatText("> Curr[0x%08X] ", static_cast<unsigned>(position));
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 10); ++i) line += FormatText(" %02X", bytes[i]);
  return line;
}

}  // namespace

IsdnDataPhase::IsdnDataPhase(IsdnWaitState& wait, IsdnTransferClock& clock, const platform::UniqueFd& file,
                             IsdnDataRange range)
    : wait_(wait), clock_(clock), file_(file), range_(std::move(range)), range_blocks_(DataPcBlockCount(range_.size)) {}

void IsdnDataPhase::Protocol(const char* format, ...) {
  va_list args;
  va_start(args, format);
  IsdnProtocolText(wait_, FormatTextV(format, args));
  va_end(args);
}

void IsdnDataPhase::StartPhase(std::string_view banner, const char* status_line) {
  Protocol("\n------------------------------\n");
  IsdnProtocolText(wait_, banner);
  Protocol("\n------------------------------\n\n");
  AddStatusLine(status_line);
  wait_.g_nDotCounter = 0;
  if (isdn::g_bIsdnVerbose) {
    Protocol("\nFile opened : %s\n", EscapeOutsideText(range_.path).c_str());
    Protocol("Transferring File : %s\n\n", EscapeOutsideText(range_.path).c_str());
  }
  IsdnProtocolText(wait_, clock_.Start());
  g_nBytesDone = 0;
  g_nBytesMoved = 0;
  g_nCurBlock = 0;
  g_nDamagedCount = 0;
}

void IsdnDataPhase::PhaseCompleted() {
  AddStatusLine("\r\n   -- Transmission is completed ..");
  if (isdn::g_bIsdnVerbose) {
    IsdnProtocolText(wait_, std::string(platform::Variant().isdn_phase_completed) + range_.path + "\n\n");
  }
}

void IsdnDataPhase::BlockDone() {
  g_nBytesDone = static_cast<long>(g_nBytesMoved);
  ++wait_.g_nDotCounter;
  if (wait_.g_nDotCounter % 8 == 7) AddStatusLine("........");
  if (wait_.g_nDotCounter % 64 == 63) AddStatusLine("");
}

int IsdnDataPhase::IsdnSendDbRange() {
  StartPhase(platform::Variant().isdn_phase_banner, "\r\n  Now, transmitting first ROM file .. ");
  for (g_nCurBlock = 0; g_nCurBlock < range_blocks_; ++g_nCurBlock) {
    if (const int built = IsdnBuildDataBlock(); built != 0) return built;
    if (const int sent = IsdnSendBlockWithRetry(); sent != 0) return sent;
    g_nBytesMoved += g_nLastBlockLength;
    BlockDone();
  }
  PhaseCompleted();
  return 0;
}

int IsdnDataPhase::IsdnBuildDataBlock() {
  std::array<std::uint8_t, kDataPcPayload> data{};
  const std::uint64_t position = range_.file_offset + g_nBytesMoved;
  const platform::IoResult read = platform::ReadAt(file_, position, data);
  if (read.error != 0) {
    // A block the file could not give is not sent as zeros.
    Protocol("ERROR : DB file read error : %s\n", read.Why().c_str());
    return kIsdnDbFileOpenFailed;
  }
  g_nLastBlockLength = DataPcValidLength(static_cast<std::uint32_t>(read.bytes), g_nBytesMoved, range_.size);
  const std::span<const std::uint8_t> valid = std::span(data).first(g_nLastBlockLength);
  if (platform::Variant().isdn_traces_data_blocks) {
    WriteTrace(BlockTraceLine(position, valid) + FormatText(" ..(%u bytes)", g_nLastBlockLength));
  }
  if (g_nLastBlockLength != kDataPcPayload) {
    Protocol("-----------------------------\n");
    Protocol(" Block length does not match\n");
    Protocol(" Only %u bytes are read\n", g_nLastBlockLength);
    Protocol("-----------------------------\n");
  }
  const DataPcFrame frame = BuildDataPc(wait_.service_code, g_nCurBlock, valid);
  std::copy(frame.begin(), frame.end(), wait_.g_IsdnSendFrame.begin());
  return 0;
}

int IsdnDataPhase::IsdnSendBlockWithRetry() {
  if (isdn::g_bIsdnVerbose) {
    Protocol("\n -------------------");
    Protocol("\n --- Packet %04u ---", g_nCurBlock);
    Protocol("\n -------------------\n\n");
  }
  SetStatusName("TRANSMITTING");
  int result = IsdnSendDataPc();
  if (result == 0 || result == kIsdnLineLostInData) return result;
  for (g_nRetransmitCount = 0; g_nRetransmitCount < kRetransmissions; ++g_nRetransmitCount) {
    SetStatusName("RETRYING");
    if (result == 1) Protocol(" NACK received !!\n");
    if (result == kIsdnCapiTimeout) Protocol(" CAPI does not respond !!\n");
    if (result == kIsdnNoInformation) Protocol(" No response from %s !!\n", std::string(IsdnExchangeName()).c_str());
    Protocol(" Retry %d :\n", g_nRetransmitCount + 1);
    if (isdn::g_bIsdnVerbose) Protocol("\n -- Packet %u Retransmission --\n\n", g_nCurBlock);
    result = IsdnSendDataPc();
    if (result == 0 || result == kIsdnLineLostInData) return result;
  }
  if (isdn::g_bIsdnVerbose) {
    Protocol("\n");
    Protocol(" Retransmission failed by waiting time expiring!\n");
    Protocol(" File transfer terminated : %s\n\n", EscapeOutsideText(range_.path).c_str());
  }
  SetStatusName("RETRY_FAILED");
  return kIsdnBlockFailed;
}

int IsdnDataPhase::IsdnSendDataPc() {
  (void)SendIsdnFrame(wait_, std::span(wait_.g_IsdnSendFrame).first(kDataPcSize), IsdnEvent::kDataAnswer);
  switch (WaitIsdnEvent(wait_, IsdnEvent::kDataPcSent)) {
    case kIsdnEventArrived:
      break;
    case kIsdnLineLost:
      Protocol("ERROR : Disconnection while sending DATA_PC\n");
      return kIsdnLineLostInData;
    default:
      Protocol("ERROR : CAPI Timeout while sending DATA_PC\n");
      return kIsdnCapiTimeout;
  }
  switch (WaitIsdnEvent(wait_, IsdnEvent::kDataAnswer)) {
    case kIsdnAckArrived:
      return 0;
    case kIsdnNackArrived:
      return 1;
    case kIsdnLineLost:
      Protocol("ERROR : Disconnection while waiting for DATA_ACK or NACK\n");
      return kIsdnLineLostInData;
    default:
      Protocol("ERROR : No response for DATA_PC from remote system\n");
      return kIsdnNoInformation;
  }
}

int IsdnDataPhase::IsdnReceiveDbRange() {
  StartPhase("\n Database Download initiated \n", "\r\n  Now, downloading DB file .. ");
  // DATA_NACK of block 0 asks the exchange to start.
  if (const int asked = IsdnSendAckNack(false, 0); asked != 0) return asked;
  while (g_nCurBlock < range_blocks_) {
    if (const int received = receive_packet(g_nCurBlock); received != 0) return received;
    BlockDone();
  }
  PhaseCompleted();
  return 0;
}

int IsdnDataPhase::receive_packet(std::uint32_t& expected) {
  SetStatusName("RECEIVING DATA");
  const int waited = WaitIsdnEvent(wait_, IsdnEvent::kDataBlock);
  if (waited == kIsdnLineLost) {
    Protocol("ERROR : Disconnection while receiving DATA_PC\n");
    Retry_count = 0;
    return kIsdnLineLostInData;
  }
  if (waited != kIsdnEventArrived) {
    Protocol("ERROR : CAPI Timeout while receiving DATA_PC\n");
    // Block 0 has no limit: the exchange may take its time to start.
    if (expected == 0) {
      Protocol("ERROR : Receiving first packet. send nack\n");
      return IsdnSendAckNack(false, 0);
    }
    if (Retry_count < kDownloadTimeouts) {
      ++Retry_count;
      Protocol("ERROR : CAPI Timeout(ERROR_TIMEOUT_RESP). Retry_count = %d\n", Retry_count);
      return IsdnSendAckNack(true, expected - 1);
    }
    Protocol("ERROR : CAPI Timeout(ERROR_TIMEOUT_RESP). Return TIMEOUT_CAPI.");
    Retry_count = 0;
    return kIsdnCapiTimeout;
  }
  Retry_count = 0;
  return TakeBlock(expected);
}

int IsdnDataPhase::TakeBlock(std::uint32_t& expected) {
  const std::optional<std::vector<std::uint8_t>> entry = wait_.g_RecvQueue.Take();
  if (!entry) {
    Protocol("ERROR : Reading size from temporary buffer(tmplen = %d) in receive_packet\n", 0);
    wait_.g_RecvQueue.Reset();
    return IsdnSendAckNack(false, expected);
  }
  const std::optional<DataPcView> block = ReadDataPc(*entry);
  if (!block) {
    Protocol("ERROR : Reading data from temporary buffer(tmplen = %d, pklen = %d) in receive_packet\n",
             static_cast<int>(entry->size()), static_cast<int>(entry->size()));
    wait_.g_RecvQueue.Reset();
    return IsdnSendAckNack(false, expected);
  }
  if (expected > 0 && block->block_no == expected - 1) {
    Protocol("Warn : last data was received again\n");
    return IsdnSendAckNack(true, expected - 1);
  }
  if (block->block_no != expected) {
    Protocol("Warn : wrong order of data was received\n");
    return IsdnSendAckNack(false, expected);
  }
  if (!block->sum_ok) {
    Protocol("ERROR : checksum error\n");
    return RefuseDamagedBlock(expected);
  }
  // Every block but the last brings 1024 bytes and the last the rest of the memory block: a shorter
  // one is damaged, as it would leave a hole and put every later block in the wrong place. Only
  // that much is written, whatever length the frame claims: the bytes behind the memory block in
  // the file belong to the next one or to another range.
  const std::uint64_t owed = std::min<std::uint64_t>(kDataPcPayload, range_.size - g_nBytesMoved);
  if (block->data.size() < owed) {
    Protocol("ERROR : data block too short : %u of %u bytes\n", static_cast<unsigned>(block->data.size()),
             static_cast<unsigned>(owed));
    return RefuseDamagedBlock(expected);
  }
  const std::span<const std::uint8_t> data = block->data.first(owed);
  const std::uint64_t position = range_.file_offset + g_nBytesMoved;
  const platform::IoResult written = platform::WriteAt(file_, position, data);
  if (!written.Complete()) {
    Protocol("ERROR : DB file write error : %s\n", written.Why().c_str());
    write_error_ = written.error;
    return kIsdnDbFileOpenFailed;
  }
  g_nLastBlockLength = static_cast<std::uint32_t>(data.size());
  g_nBytesMoved += data.size();
  g_nDamagedCount = 0;
  WriteTrace(BlockTraceLine(position, data));
  const int answered = IsdnSendAckNack(true, expected);
  ++expected;
  return answered;
}

int IsdnDataPhase::RefuseDamagedBlock(std::uint32_t block_no) {
  if (++g_nDamagedCount <= kRetransmissions) return IsdnSendAckNack(false, block_no);
  // An exchange that cannot send the block whole ends the phase, as an upload block does after
  // its retransmissions.
  Protocol("ERROR : block %u damaged %d times in a row. Return RETRY_FAILED.\n", block_no, g_nDamagedCount);
  SetStatusName("RETRY_FAILED");
  g_nDamagedCount = 0;
  return kIsdnBlockFailed;
}

int IsdnDataPhase::IsdnSendAckNack(bool ack, std::uint32_t block_no) {
  SetStatusName(ack ? "SEND ACK" : "SEND NACK");
  const std::vector<std::uint8_t> frame = BuildAckNack(wait_.service_code, ack, block_no);
  (void)SendIsdnFrame(wait_, frame, IsdnEvent::kDataBlock);
  switch (WaitIsdnEvent(wait_, IsdnEvent::kAckNackSent)) {
    case kIsdnEventArrived:
      break;
    case kIsdnLineLost:
      return kIsdnLineLostInData;
    default:
      return kIsdnCapiTimeout;
  }
  if (wait_.packet_log) wait_.packet_log(AckNackLogLine(frame));
  return 0;
}
