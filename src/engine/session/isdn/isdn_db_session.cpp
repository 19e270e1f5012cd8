#include "engine/session/isdn/isdn_db_session.h"

#include <fcntl.h>

#include <cstdarg>
#include <ctime>

#include "engine/core/db_file_header.h"
#include "engine/core/frames.h"
#include "engine/session/database_session.h"
#include "engine/session/db_block_steps.h"
#include "engine/session/db_file_check.h"
#include "engine/session/isdn/isdn_data_phase.h"
#include "engine/session/isdn/isdn_dispatch.h"
#include "engine/session/isdn/isdn_frames.h"
#include "engine/session/isdn/isdn_wait.h"
#include "engine/session/negotiation.h"
#include "engine/session/session_state.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_protocol.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace isdn_session {
namespace {

// The exchange's name in the texts about missing answers.
constexpr const char* kExchangeName = "ZEL-300";
// Calls are placed with the CIP mask of CIP value 2; none is accepted (listen mask 0).
constexpr std::uint32_t kIsdnCipMask = 4;

const std::atomic<bool>* g_abort_flag = nullptr;

// The wait results of a request: its sent event, then (when CAPI took it) its answer.
struct RequestWaits {
  int sent = ERROR_TIMEOUT_RESP;
  int answer = ERROR_TIMEOUT_RESP;
};

RequestWaits Request(IsdnWaitState& wait, std::span<const std::uint8_t> frame, IsdnEvent sent, IsdnEvent answer) {
  RequestWaits waits;
  (void)SendIsdnFrame(wait, frame, answer);
  waits.sent = WaitIsdnEvent(wait, sent);
  if (waits.sent == kIsdnEventArrived) waits.answer = WaitIsdnEvent(wait, answer);
  return waits;
}

// The texts and codes a request step turns its waits into.
struct RequestForm {
  const char* capi_timeout;   // CAPI did not take the frame
  const char* lost_sending;   // line lost while CAPI had the frame
  const char* lost_waiting;   // line lost while the answer was awaited
  const char* no_answer;      // %s: the exchange's name
  int no_answer_code;
};

}  // namespace

IsdnDbSession::IsdnDbSession(SessionHost& host, IsdnWaitState& wait, PacketLog& log)
    : host_(host),
      wait_(wait),
      range_(platform::Profile().Get(settings::kDbRange)),
      flag1_bits_(Flag1BitsOfRange(range_)),
      file_(g_strDBFilePath, g_nUpDownSelect.load() == 1),
      packet_log_(log) {
  wait_.service_code = IsdnServiceCode(g_nUpDownSelect.load());
}

void IsdnDbSession::Protocol(const char* format, ...) {
  va_list args;
  va_start(args, format);
  IsdnProtocolText(wait_, FormatTextV(format, args));
  va_end(args);
}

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
  switch (g_nProgramStatus) {
    case kStatusBeginning: return IsdnInit();
    case kStatusConnecting: return IsdnConnect();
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

void IsdnDbSession::IsdnResetState() {
  isdn::IsdnEventFlags& flags = wait_.capi.flags;
  flags.bDataB3Conf = flags.bListenConf = flags.bDatabaseRes = flags.bLineDisconnected = flags.bConnected = 0;
  wait_.g_nIsdnRetryTotal = 0;
  SetStatusLineIndex(0);
  isdn::SetIsdnTraceLevel(wait_.settings.nTraceLevel);
}

int IsdnDbSession::IsdnInit() {
  AddStatusLine("\r\n  Now, beginning .. ");
  IsdnResetState();
  AddStatusLine("   -- Initialization start .. ");
  if (const int opened = IsdnOpenTraceFiles(); opened != 0) return opened;
  if (const int listening = IsdnListen(); listening != 0) return listening;
  AddStatusLine("   -- Initialization completed .. ");
  g_nProgramStatus = kStatusConnecting;
  return 0;
}

int IsdnDbSession::IsdnOpenTraceFiles() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string base = IsdnTraceBaseName(local.tm_hour, local.tm_min, local.tm_sec);
  if (!isdn::OpenProtocolFile(base + ".prt")) return kIsdnProtocolFileFailed;
  if (!packet_log_.Open(base + ".001")) {
    Protocol("\n Output file open error : a \n");
    Protocol(" Program terminated by file open error !!\n");
    return kIsdnPacketLogFailed;
  }
  return 0;
}

int IsdnDbSession::IsdnListen() {
  // Mask 0: the programs only call out, an offered call is never taken.
  (void)wait_.capi.ListenAllControllers(0);
  return WaitIsdnEvent(wait_, IsdnEvent::kListenConf) == kIsdnEventArrived ? 0 : kIsdnListenFailed;
}

int IsdnDbSession::IsdnConnect() {
  SetStatusName("CONNECTING");
  AddStatusLineF("\r\n  Now, connecting line ( %s ).. ", g_strRemoteAddress.c_str());
  bool placed = false;
  for (int& entry : wait_.capi.g_nConnectionID) {
    if (wait_.capi.Connect_h(entry, g_strRemoteAddress, std::nullopt, kIsdnCipMask, 0, 1, 0, {}) == 0) {
      wait_.g_nIsdnConnId = entry;
      placed = true;
      break;
    }
  }
  if (!placed) {
    Protocol(" Cannot find a free channel\n");
    Protocol(" Connection Setup Phase failed\n");
    Protocol(" Program aborted\n");
    return kIsdnNoFreeChannel;
  }
  switch (WaitIsdnEvent(wait_, IsdnEvent::kConnected)) {
    case kIsdnEventArrived: break;
    case kIsdnLineLost: return kIsdnLineLostConnecting;
    default: return kIsdnNotConnected;
  }
  AddStatusLine("   -- Connected .. ");
  g_nProgramStatus = kStatusNegotiating;
  return 0;
}

int IsdnDbSession::IsdnNegotiate() {
  SetStatusName("NEGOTIATING");
  if (const int started = IsdnWaitNegoStart(); started != 0) return started;

  AddStatusLine("\r\n  Now, verifying password .. ");
  if (const int result = IsdnSendPasswordReq(); result != 0) {
    Protocol("ERROR : Failed serviced negotiation because of password mismatch\n");
    return result;
  }
  AddStatusLine("\r\n   -- Password matched .. ");
  AddStatusLine("\r\n  Now, negotiating service .. ");
  if (const int result = IsdnSendServiceReq(); result != 0) {
    Protocol("ERROR : Failed service negotiation\n");
    return result;
  }
  AddStatusLine("\r\n service req ack is received..");
  AddStatusLine("\r\n  Now, negotiating version...");
  if (const int result = IsdnSendVersionReq(); result != 0) {
    Protocol("ERROR : Failed version request\n");
    return result;
  }
  const std::string version(wait_.g_szVersionText.data());
  g_strVersion.Set(version);

  if (file_.IsDownload()) {
    AddStatusLine("\r\n Make DB file header");
    if (!PrepareDatabaseFile(host_, file_, version)) {
      Protocol("ERROR : Failed to make DB file header\n");
      return kIsdnRefused;
    }
  } else {
    AddStatusLine("\r\n Check DB file header...");
    if (!PrepareDatabaseFile(host_, file_, version)) {
      Protocol("ERROR : Invalid DB file header\n");
      return kIsdnRefused;
    }
  }
  g_nProgramStatus = kStatusDbInformation;
  g_bDataSuccess = false;
  g_nDBBlockIndex = 0;
  g_nDataFileOffset = 0;
  block_size_ = 0;
  return 0;
}

int IsdnDbSession::IsdnWaitNegoStart() {
  switch (WaitIsdnEvent(wait_, IsdnEvent::kNegoStart)) {
    case kIsdnLineLost:
      Protocol("ERROR : Disconnection while waiting for NEGO_START\n");
      Protocol("ERROR : No Negotiation Start\n");
      return kIsdnLineLostNegotiating;
    case kIsdnEventArrived:
      return 0;
    default:
      // Some exchanges never announce themselves on ISDN: the PC goes on with its password.
      Protocol("ERROR : Did not receive NEGO_START\n");
      return 0;
  }
}

namespace {

// The common end of a request step: its waits to a code (0 when the answer came, its result in
// answer), with the texts of its form.
int RequestResult(IsdnWaitState& wait, const RequestWaits& waits, const RequestForm& form) {
  if (waits.sent == kIsdnLineLost) {
    IsdnProtocolText(wait, form.lost_sending);
    return kIsdnLineLostNegotiating;
  }
  if (waits.sent != kIsdnEventArrived) {
    IsdnProtocolText(wait, form.capi_timeout);
    return kIsdnCapiTimeout;
  }
  if (waits.answer == kIsdnLineLost) {
    IsdnProtocolText(wait, form.lost_waiting);
    return kIsdnLineLostNegotiating;
  }
  if (waits.answer == ERROR_TIMEOUT_RESP) {
    if (form.no_answer != nullptr) IsdnProtocolText(wait, FormatText(form.no_answer, kExchangeName));
    return form.no_answer_code;
  }
  return 0;
}

}  // namespace

int IsdnDbSession::IsdnSendPasswordReq() {
  SetStatusName("PASSWORD_VERIFY");
  const MaintenanceFrame frame = BuildPasswordReq(g_AdminPassword);
  const RequestWaits waits = Request(wait_, frame.Bytes(), IsdnEvent::kPasswordReqSent, IsdnEvent::kPasswordAnswer);
  static constexpr RequestForm kForm{
      "ERROR : CAPI Timeout while sending PASSWORD_REQ\n", "ERROR : Disconnection while sending PASSWORD_REQ\n",
      "ERROR : Disconnection while waiting for PASSWORD_REQ response\n", "ERROR : No response for PASSWORD_REQ\n",
      kIsdnNoAnswer};
  if (const int failed = RequestResult(wait_, waits, kForm); failed != 0) return failed;
  if (waits.answer == kIsdnNackArrived) {
    Protocol("Received PASSWORD_NACK\n");
    return kIsdnPasswordNack;
  }
  return 0;
}

int IsdnDbSession::IsdnSendServiceReq() {
  SetStatusName("SERVICE_REQ");
  const MaintenanceFrame frame = BuildServiceReq(wait_.service_code);
  const RequestWaits waits = Request(wait_, frame.Bytes(), IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer);
  static constexpr RequestForm kForm{
      "ERROR : CAPI Timeout while sending SERVICE_REQ\n", "ERROR : Disconnection while sending SERVICE_REQ\n",
      "ERROR : Disconnection while waiting for SERVICE_REQ response\n", "ERROR : No response for SERVICE_REQ\n",
      kIsdnNoAnswer};
  if (const int failed = RequestResult(wait_, waits, kForm); failed != 0) return failed;
  if (waits.answer == kIsdnNackArrived) {
    Protocol("Received SERVICE_NACK\n");
    return kIsdnServiceNack;
  }
  return 0;
}

int IsdnDbSession::IsdnSendVersionReq() {
  SetStatusName("VERSION_REQ");
  const MaintenanceFrame frame = BuildVersionReq();
  const RequestWaits waits = Request(wait_, frame.Bytes(), IsdnEvent::kVersionReqSent, IsdnEvent::kVersionInf);
  static constexpr RequestForm kForm{
      "ERROR : CAPI Timeout while sending VERSION_REQ\n", "ERROR : Disconnection while sending VERSION_REQ\n",
      "ERROR : Disconnection while waiting for VERSION_INF\n", "ERROR : No VERSION_INF from %s\n",
      kIsdnNoInformation};
  if (const int failed = RequestResult(wait_, waits, kForm); failed != 0) return failed;
  // The exchange must be the chosen system (a mismatch box, then the session ends with 1).
  static constexpr NegotiationForm kIsdnVersionRule{
      .no_nego_start_line = {}, .nego_start_required = false, .service_requested_line = {},
      .service_confirmed_line = {}, .tcp_db_size_rule = false};
  return AcceptExchangeVersion(host_, kIsdnVersionRule, wait_.g_szVersionText.data()) ? 0 : kIsdnRefused;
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
  if (const int result = IsdnSendStartReq(); result != 0) {
    Protocol("ERROR : Failed service start\n");
    return result;
  }
  AddStatusLine("   -- Negotiation succeeded.. ");
  g_bDataSuccess = false;
  g_nProgramStatus = kStatusFirstFile;
  const int flags = file_.IsDownload() ? O_WRONLY : O_RDONLY;
  g_hDataFile = platform::UniqueFd(::open(file_.WorkingPath().c_str(), flags | O_CLOEXEC));
  if (!g_hDataFile) {
    Protocol("\n First BIN file open error : %s\n", file_.WorkingPath().c_str());
    Protocol(" Program terminated by file open error !!\n");
    return kIsdnDbFileOpenFailed;
  }
  return 0;
}

int IsdnDbSession::IsdnSendDatabaseInf(std::uint32_t address, std::uint32_t size) {
  SetStatusName("DATABASE_INF");
  // Sent without the ETX behind address and size, as the exchange expects it on ISDN.
  const MaintenanceFrame frame = BuildDatabaseInf(address, size);
  const RequestWaits waits =
      Request(wait_, frame.Bytes().first(frame.Bytes().size() - 1), IsdnEvent::kDatabaseInfSent, IsdnEvent::kDatabaseRes);
  static constexpr RequestForm kForm{"", "", "", nullptr, kIsdnNoInformation};
  if (const int failed = RequestResult(wait_, waits, kForm); failed != 0) return failed;
  const std::optional<std::vector<std::uint8_t>> answer = wait_.g_RecvQueue.Take();
  if (!answer || answer->size() != 13) {
    Protocol("ERROR : Reading from temporary buffer error\n");
    wait_.g_RecvQueue.Reset();
    return kIsdnLineLostNegotiating;
  }
  return DatabaseResEchoes(*answer, address, size) ? 0 : kIsdnLineLostNegotiating;
}

int IsdnDbSession::IsdnSendStartReq() {
  SetStatusName("SERVICE_START_REQ");
  const MaintenanceFrame frame = BuildServiceStartReq(wait_.service_code);
  const RequestWaits waits = Request(wait_, frame.Bytes(), IsdnEvent::kStartReqSent, IsdnEvent::kStartAck);
  static constexpr RequestForm kForm{
      "ERROR : CAPI Timeout while sending START_REQ\n", "ERROR : Disconection while sending START_REQ\n",
      "ERROR : Disconnection while waiting for START_ACK\n", "ERROR : No START_ACK from %s\n", kIsdnNoInformation};
  return RequestResult(wait_, waits, kForm);
}

int IsdnDbSession::FirstFile() {
  IsdnDataPhase phase(wait_, clock_, g_hDataFile, {block_offset_, block_size_, file_.UserPath()});
  const int result = file_.IsDownload() ? phase.IsdnReceiveDbRange() : phase.IsdnSendDbRange();
  g_bDataSuccess = result == 0;
  g_hDataFile.Reset();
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
  isdn::CloseProtocolFile();
  packet_log_.Close();
}

void SetIsdnAbortFlag(const std::atomic<bool>* abort) { g_abort_flag = abort; }

}  // namespace isdn_session

int RunIsdnSession(SessionHost& host) {
  using namespace isdn_session;
  AddStatusLine("\r\n  Now, starting up/downloading ...");
  // As on the other links, a download whose file could not take the result is refused before the
  // call: otherwise the whole range would cross the line for nothing.
  if (g_nUpDownSelect.load() == 1 && !DownloadTargetUsable(g_strDBFilePath)) {
    g_bDataSuccess = false;
    return kIsdnRefused;
  }
  AddStatusLine("  Checking CAPI ...");
  if (!isdn::CapiInstalled()) return kIsdnNoCapi;
  AddStatusLine("   -- CAPI is installed ...");

  PacketLog log;
  IsdnWaitState* state_ptr = nullptr;
  isdn::ConnectionManagerHooks hooks;
  hooks.dispatch_frame = [&state_ptr] {
    if (state_ptr != nullptr) DispatchIsdnFrame(*state_ptr);
  };
  hooks.packet_log = [&log](std::string_view text) { log.Write(text); };
  isdn::ConnectionManager manager(platform::Variant(), hooks);
  IsdnWaitState state(manager);
  state_ptr = &state;
  state.packet_log = hooks.packet_log;
  state.user_abort = g_abort_flag;
  if (manager.RegisterCAPI() == 0) return kIsdnRegisterFailed;
  manager.ClearConnectionSlots();

  IsdnDbSession session(host, state, log);
  const int result = session.IsdnStateMachine();
  manager.DisconnectAll(state.settings.nWaitOthers, state.settings.nRetryOthers);
  session.IsdnCloseFiles();
  manager.ReleaseCAPI();
  return result;
}
