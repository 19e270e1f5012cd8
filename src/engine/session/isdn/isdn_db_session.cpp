#include "engine/session/isdn/isdn_db_session.h"

#include <fcntl.h>

#include <memory>
#include <string>

#include "engine/core/db_file_header.h"
#include "engine/core/file_write_failure.h"
#include "engine/core/frames.h"
#include "engine/session/database_session.h"
#include "engine/session/db_block_steps.h"
#include "engine/session/db_file_check.h"
#include "engine/session/isdn/isdn_data_phase.h"
#include "engine/session/isdn/isdn_frames.h"
#include "engine/session/isdn/isdn_request.h"
#include "engine/session/isdn/isdn_wait.h"
#include "engine/session/negotiation.h"
#include "engine/session/session_state.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace isdn_session {
namespace {

bool AcceptDbExchangeVersion(SessionHost& host, std::string_view version) {
  static constexpr NegotiationForm kIsdnVersionRule{
      .no_nego_start_line = {}, .nego_start_required = false, .service_requested_line = {},
      .service_confirmed_line = {}, .tcp_db_size_rule = false};
  return AcceptExchangeVersion(host, kIsdnVersionRule, version);
}

}  // namespace

IsdnDbSession::IsdnDbSession(SessionHost& host, IsdnWaitState& wait, PacketLog& log)
    : IsdnSessionSteps(host, wait, log, {IsdnServiceCode(g_nUpDownSelect.load()), &AcceptDbExchangeVersion}),
      range_(platform::Profile().Get(settings::kDbRange)),
      flag1_bits_(Flag1BitsOfRange(range_)),
      file_(g_strDBFilePath, g_nUpDownSelect.load() == 1) {}

int IsdnDbSession::IsdnStateMachine(int first_status) {
  g_nProgramStatus = first_status;
  IsdnProtocolText(wait_, ProgramStatusLine(g_nProgramStatus));
  while (g_nProgramStatus >= kStatusBeginning && g_nProgramStatus <= kStatusExit) {
    if (const int result = RunStep(); result != 0) return result;
    if (g_nProgramStatus == kStatusEnd) return 0;
    IsdnProtocolText(wait_, ProgramStatusLine(g_nProgramStatus));
  }
  Protocol(" Invalid Program Status\n");
  Protocol(" Program aborted\n");
  return kIsdnInvalidStatus;
}

int IsdnDbSession::RunStep() {
  // The shared steps leave the state to the session: on success it moves on to next.
  const auto Then = [this](int result, int next) {
    if (result == 0) g_nProgramStatus = next;
    return result;
  };
  switch (g_nProgramStatus) {
    case kStatusBeginning: return Then(IsdnInit(), kStatusConnecting);
    case kStatusConnecting: return Then(IsdnConnect(), kStatusNegotiating);
    case kStatusNegotiating: return IsdnNegotiate();
    case kStatusDbInformation: return IsdnConfirmDbBlock();
    case kStatusFirstFile: return FirstFile();
    case kStatusServiceTerminate: return IsdnSendServiceEnd();
    case kStatusExit: return Exit();
    default:
      // The upgrade's states have no step in the database session.
      g_nProgramStatus = kStatusEnd + 1;
      return 0;
  }
}

int IsdnDbSession::IsdnNegotiate() {
  if (const int result = IsdnNegotiateVersion(); result != 0) return result;
  const std::string version(wait_.g_szVersionText.data());

  if (file_.IsDownload()) {
    AddStatusLine("\r\n Make DB file header");
    if (!PrepareDatabaseFile(host_, file_, version)) {
      Protocol("ERROR : Failed to make DB file header\n");
      return kIsdnRefused;
    }
  } else {
    AddStatusLine("\r\n Check DB file header...");
    const UploadFileVerdict verdict = CheckUploadDatabaseFile(host_, file_, version);
    // Only a header that is not a database file's is named so; the file of another system was
    // named by its box.
    if (verdict == UploadFileVerdict::kInvalidHeader) Protocol("ERROR : Invalid DB file header\n");
    if (verdict != UploadFileVerdict::kAccepted) return kIsdnRefused;
  }
  g_nProgramStatus = kStatusDbInformation;
  g_bDataSuccess = false;
  g_nDBBlockIndex = 0;
  g_nDataFileOffset = 0;
  block_size_ = 0;
  return 0;
}

int IsdnDbSession::IsdnConfirmDbBlock() {
  g_nProgramStatus = kStatusServiceTerminate;
  CDBFileHeader layout;
  int count = 0;
  if (!layout.GetBlockCount(range_, count)) return 0;
  AddStatusLineF("Max Block Number : %d", count);

  const int index = g_nDBBlockIndex.load();
  if (index >= count) {
    // The range is done: Flag1 marks it, and a download then replaces the user's file.
    if (g_bDataSuccess.load()) {
      CompleteRange(file_, range_);
    } else {
      ResetFlag1AfterFailedDownload(file_, range_);
    }
    return 0;
  }

  AddStatusLineF("-------- Block Number : %d/%d -------", index + 1, count);
  g_bDataSuccess = false;
  SetStatusName("DB Confirming");
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  if (!layout.GetBlockAddress(range_, address, index) || !layout.GetBlockSize(range_, size, index)) {
    AddStatusLine("Invalid DB Range...");
    return kIsdnRefused;
  }
  g_nDBBlockIndex = index + 1;
  AddStatusLineF("DB Address : 0x%X, DB Size : 0x%X", address, size);
  block_size_ = size;
  block_offset_ = layout.BlockFileOffset(address);
  g_nShownBlockSize = size;
  g_nDataFileOffset = block_offset_;
  AddStatusLineF("DB File Offset = 0x%X, DB data Size = 0x%X", static_cast<unsigned>(block_offset_), size);
  // An upload never announces a block its file does not hold: the exchange would take part of it.
  if (!file_.IsDownload() && !UploadFileHoldsBlock(file_.WorkingPath(), block_offset_ + size)) return kIsdnRefused;

  AddStatusLine("\r\n Now, confirming database address and its size");
  if (const int result = IsdnSendDatabaseInf(address, size); result != 0) {
    Protocol("ERROR : Failed database information\n");
    return result;
  }
  g_nTotalBytes = size;
  if (wait_.packet_log) {
    wait_.packet_log(FormatText("Total number of data blocks, that will be transferred : %u\n", DataPcBlockCount(size)));
  }
  if (const int result = IsdnSendStartReq("SERVICE_START_REQ"); result != 0) {
    Protocol("ERROR : Failed service start\n");
    return result;
  }
  AddStatusLine("   -- Negotiation succeeded.. ");
  g_bDataSuccess = false;
  g_nProgramStatus = kStatusFirstFile;
  const int flags = file_.IsDownload() ? O_WRONLY : O_RDONLY;
  g_hDataFile = platform::UniqueFd(::open(file_.WorkingPath().c_str(), flags | O_CLOEXEC));
  if (!g_hDataFile) {
    Protocol("\n First BIN file open error : %s\n", EscapeOutsideText(file_.WorkingPath()).c_str());
    Protocol(" Program terminated by file open error !!\n");
    return kIsdnDbFileOpenFailed;
  }
  return 0;
}

int IsdnDbSession::IsdnSendDatabaseInf(std::uint32_t address, std::uint32_t size) {
  SetStatusName("DATABASE_INF");
  // Sent without the ETX behind address and size, as the exchange expects it on ISDN.
  const MaintenanceFrame frame = BuildDatabaseInf(address, size);
  // No texts of its own: the block step's "Failed database information" follows any failure.
  if (const int failed = IsdnRequest(wait_, frame.Bytes().first(frame.Bytes().size() - 1), IsdnEvent::kDatabaseInfSent,
                                     IsdnEvent::kDatabaseRes, {});
      failed != 0) {
    return failed;
  }
  const std::optional<std::vector<std::uint8_t>> answer = wait_.g_RecvQueue.Take();
  if (!answer || answer->size() != 13) {
    Protocol("ERROR : Reading from temporary buffer error\n");
    wait_.g_RecvQueue.Reset();
    return kIsdnLineLostNegotiating;
  }
  return DatabaseResEchoes(*answer, address, size) ? 0 : kIsdnLineLostNegotiating;
}

int IsdnDbSession::FirstFile() {
  IsdnDataPhase phase(wait_, clock_, g_hDataFile, {block_offset_, block_size_, file_.UserPath()});
  const int result = file_.IsDownload() ? phase.IsdnReceiveDbRange() : phase.IsdnSendDbRange();
  g_bDataSuccess = result == 0;
  g_hDataFile.Reset();
  ReportFileWriteFailure(file_.WorkingPath(), phase.WriteError());
  if (result != 0) {
    if (file_.IsDownload()) ResetFlag1AfterFailedDownload(file_, range_);
    return result;
  }
  g_nProgramStatus = kStatusDbInformation;
  return 0;
}

int IsdnDbSession::IsdnSendServiceEnd() {
  SetStatusName("SERVICE_TERMINATION");
  const MaintenanceFrame frame = BuildServiceEndInf(wait_.service_code, ResetAfterService() ? 1 : 0);
  (void)SendIsdnFrame(wait_, frame.Bytes(), std::nullopt);
  switch (WaitIsdnEvent(wait_, IsdnEvent::kServiceEndSent)) {
    case kIsdnEventArrived:
      g_nProgramStatus = kStatusExit;
      return 0;
    case kIsdnLineLost:
      Protocol("ERROR : Disconection while sending SERVICE_END_INF\n");
      return kIsdnLineLostNegotiating;
    default:
      Protocol("ERROR : CAPI Timeout while sending SERVICE_END_INF\n");
      return kIsdnCapiTimeout;
  }
}

int IsdnDbSession::Exit() {
  SetStatusName("TERMINATE");
  Protocol("\n------------------------------\n");
  Protocol("\n DB Up/Downloading  succeeded \n");
  Protocol("\n------------------------------\n");
  IsdnProtocolText(wait_, clock_.Report());
  g_nProgramStatus = kStatusEnd;
  return 0;
}

void IsdnDbSession::IsdnCloseFiles() {
  g_hDataFile.Reset();
  FinishDatabaseFile(file_);
  IsdnSessionSteps::IsdnCloseFiles();
}

}  // namespace isdn_session

int RunIsdnSession(SessionHost& host) {
  using namespace isdn_session;
  // As on the other links, a download whose file could not take the result is refused before the
  // call: otherwise the whole range would cross the line for nothing.
  const auto refuse_unusable_download = [] {
    if (g_nUpDownSelect.load() != 1 || DownloadTargetUsable(g_strDBFilePath)) return 0;
    g_bDataSuccess = false;
    return static_cast<int>(kIsdnRefused);
  };
  return RunIsdnSessionWith(
      [&host](IsdnWaitState& wait, PacketLog& log) -> std::unique_ptr<IsdnSessionSteps> {
        return std::make_unique<IsdnDbSession>(host, wait, log);
      },
      refuse_unusable_download);
}
