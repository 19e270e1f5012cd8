#include "engine/session/isdn/isdn_session_steps.h"

#include <cstdarg>
#include <ctime>
#include <optional>
#include <string>

#include "engine/core/frames.h"
#include "engine/session/isdn/isdn_dispatch.h"
#include "engine/session/isdn/isdn_request.h"
#include "engine/session/isdn/isdn_wait.h"
#include "engine/session/session_state.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_protocol.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/program_variant.h"

namespace isdn_session {
namespace {

// Calls are placed with the CIP mask of CIP value 2; none is accepted (listen mask 0).
constexpr std::uint32_t kIsdnCipMask = 4;

const std::atomic<bool>* g_abort_flag = nullptr;

}  // namespace

IsdnSessionSteps::IsdnSessionSteps(SessionHost& host, IsdnWaitState& wait, PacketLog& log, IsdnSessionForm form)
    : host_(host), wait_(wait), packet_log_(log), form_(form) {
  wait_.service_code = form_.service_code;
}

void IsdnSessionSteps::Protocol(const char* format, ...) {
  va_list args;
  va_start(args, format);
  IsdnProtocolText(wait_, FormatTextV(format, args));
  va_end(args);
}

void IsdnSessionSteps::IsdnResetState() {
  isdn::IsdnEventFlags& flags = wait_.capi.flags;
  flags.bDataB3Conf = flags.bListenConf = flags.bDatabaseRes = flags.bLineDisconnected = flags.bConnected = 0;
  wait_.g_nIsdnRetryTotal = 0;
  SetStatusLineIndex(0);
  isdn::SetIsdnTraceLevel(wait_.settings.nTraceLevel);
}

int IsdnSessionSteps::IsdnInit() {
  AddStatusLine("\r\n  Now, beginning .. ");
  IsdnResetState();
  AddStatusLine("   -- Initialization start .. ");
  if (const int opened = IsdnOpenTraceFiles(); opened != 0) return opened;
  if (const int own = IsdnOpenSessionFiles(); own != 0) return own;
  if (const int listening = IsdnListen(); listening != 0) return listening;
  AddStatusLine("   -- Initialization completed .. ");
  return 0;
}

int IsdnSessionSteps::IsdnOpenTraceFiles() {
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

int IsdnSessionSteps::IsdnListen() {
  // Mask 0: the programs only call out, an offered call is never taken.
  (void)wait_.capi.ListenAllControllers(0);
  return WaitIsdnEvent(wait_, IsdnEvent::kListenConf) == kIsdnEventArrived ? 0 : kIsdnListenFailed;
}

int IsdnSessionSteps::IsdnConnect() {
  SetStatusName("CONNECTING");
  AddStatusLineF("\r\n  Now, connecting line ( %s ).. ", EscapeOutsideText(g_strRemoteAddress).c_str());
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
  return 0;
}

int IsdnSessionSteps::IsdnNegotiateVersion() {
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
  return 0;
}

int IsdnSessionSteps::IsdnWaitNegoStart() {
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

int IsdnSessionSteps::IsdnSendPasswordReq() {
  SetStatusName("PASSWORD_VERIFY");
  static constexpr IsdnRequestForm kForm{
      .capi_timeout = "ERROR : CAPI Timeout while sending PASSWORD_REQ\n",
      .lost_sending = "ERROR : Disconnection while sending PASSWORD_REQ\n",
      .lost_waiting = "ERROR : Disconnection while waiting for PASSWORD_REQ response\n",
      .no_answer = "ERROR : No response for PASSWORD_REQ\n",
      .no_answer_code = kIsdnNoAnswer,
      .refused = "Received PASSWORD_NACK\n",
      .refused_code = kIsdnPasswordNack};
  const MaintenanceFrame frame = BuildPasswordReq(g_AdminPassword);
  return IsdnRequest(wait_, frame.Bytes(), IsdnEvent::kPasswordReqSent, IsdnEvent::kPasswordAnswer, kForm);
}

int IsdnSessionSteps::IsdnSendServiceReq() {
  SetStatusName("SERVICE_REQ");
  static constexpr IsdnRequestForm kForm{
      .capi_timeout = "ERROR : CAPI Timeout while sending SERVICE_REQ\n",
      .lost_sending = "ERROR : Disconnection while sending SERVICE_REQ\n",
      .lost_waiting = "ERROR : Disconnection while waiting for SERVICE_REQ response\n",
      .no_answer = "ERROR : No response for SERVICE_REQ\n",
      .no_answer_code = kIsdnNoAnswer,
      .refused = "Received SERVICE_NACK\n",
      .refused_code = kIsdnServiceNack};
  const MaintenanceFrame frame = BuildServiceReq(wait_.service_code);
  return IsdnRequest(wait_, frame.Bytes(), IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer, kForm);
}

int IsdnSessionSteps::IsdnSendVersionReq() {
  SetStatusName("VERSION_REQ");
  static constexpr IsdnRequestForm kForm{
      .capi_timeout = "ERROR : CAPI Timeout while sending VERSION_REQ\n",
      .lost_sending = "ERROR : Disconnection while sending VERSION_REQ\n",
      .lost_waiting = "ERROR : Disconnection while waiting for VERSION_INF\n",
      .no_answer = "ERROR : No VERSION_INF from %s\n"};
  const MaintenanceFrame frame = BuildVersionReq();
  if (const int failed = IsdnRequest(wait_, frame.Bytes(), IsdnEvent::kVersionReqSent, IsdnEvent::kVersionInf, kForm);
      failed != 0) {
    return failed;
  }
  // The exchange must be the chosen system (a mismatch box, then the session ends with 1). Its
  // version is shown from now on, also while the box says it does not fit.
  g_strVersion.Set(std::string(wait_.g_szVersionText.data()));
  return form_.accept_version(host_, wait_.g_szVersionText.data()) ? 0 : kIsdnRefused;
}

int IsdnSessionSteps::IsdnSendStartReq(std::string_view status_name) {
  SetStatusName(status_name);
  static constexpr IsdnRequestForm kForm{
      .capi_timeout = "ERROR : CAPI Timeout while sending START_REQ\n",
      .lost_sending = "ERROR : Disconection while sending START_REQ\n",
      .lost_waiting = "ERROR : Disconnection while waiting for START_ACK\n",
      .no_answer = "ERROR : No START_ACK from %s\n"};
  const MaintenanceFrame frame = BuildServiceStartReq(wait_.service_code);
  return IsdnRequest(wait_, frame.Bytes(), IsdnEvent::kStartReqSent, IsdnEvent::kStartAck, kForm);
}

void IsdnSessionSteps::IsdnCloseFiles() {
  isdn::CloseProtocolFile();
  packet_log_.Close();
}

int RunIsdnSessionWith(const IsdnSessionMaker& make, const IsdnSessionPrecheck& precheck) {
  AddStatusLine(platform::Variant().isdn_entry_line);
  if (precheck) {
    if (const int refused = precheck(); refused != 0) return refused;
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

  const std::unique_ptr<IsdnSessionSteps> session = make(state, log);
  const int result = session->RunStates();
  manager.DisconnectAll(state.settings.nWaitLineDisconnection, state.settings.nRetryLineDisconnection);
  session->IsdnCloseFiles();
  manager.ReleaseCAPI();
  return result;
}

void SetIsdnAbortFlag(const std::atomic<bool>* abort) { g_abort_flag = abort; }

}  // namespace isdn_session
