// The steps both programs' ISDN sessions take the same way: the session's entry (CAPI checked and
// registered, the wait state wired to the connection manager, and after the session the call
// cleared, the files closed, CAPI released), the Beginning state (trace files, the session's own
// files, incoming calls refused), the call, and the negotiation up to an accepted VERSION_INF,
// with the service start request that follows it at a point each session chooses.
//
// What differs between dbferry's database session and swlift's upgrade is data: the service code
// and the version rule come from the session (IsdnSessionForm), the program's texts (the entry
// status line, the exchange's name in the no-answer texts) from its ProgramVariant.
//
// Threads: the session worker only; the user's Quit arrives through the wait's abort flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_trace_files.h"

class SessionHost;
struct IsdnWaitState;

namespace isdn_session {

// What a session gives the shared steps.
struct IsdnSessionForm {
  std::uint8_t service_code = 0;
  // The exchange's version text against the chosen system: true to go on, false once the user was
  // shown why it does not fit (the negotiation then fails with kIsdnRefused).
  bool (*accept_version)(SessionHost& host, std::string_view version) = nullptr;
};

class IsdnSessionSteps {
 public:
  IsdnSessionSteps(SessionHost& host, IsdnWaitState& wait, PacketLog& log, IsdnSessionForm form);
  virtual ~IsdnSessionSteps() = default;
  IsdnSessionSteps(const IsdnSessionSteps&) = delete;
  IsdnSessionSteps& operator=(const IsdnSessionSteps&) = delete;

  // The session's states from Beginning to the end: 0, or the first failing step's code.
  [[nodiscard]] virtual int RunStates() = 0;
  // After the states, whatever their result, and after the call was cleared: every file closed.
  virtual void IsdnCloseFiles();

 protected:
  // Beginning: the state reset, the trace files, the session's own files, the listen.
  [[nodiscard]] int IsdnInit();
  // The files a session opens between its trace files and the listen (0, or the failure's code).
  [[nodiscard]] virtual int IsdnOpenSessionFiles() { return 0; }
  [[nodiscard]] int IsdnConnect();
  // NEGO_START, PASSWORD_REQ, SERVICE_REQ and VERSION_REQ with their status lines and texts; the
  // version text kept in g_strVersion, then checked. 0 or the failing step's code.
  [[nodiscard]] int IsdnNegotiateVersion();
  // SERVICE_START_REQ for the session's service, under the given status name.
  [[nodiscard]] int IsdnSendStartReq(std::string_view status_name);

  void Protocol(const char* format, ...) __attribute__((format(printf, 2, 3)));

  SessionHost& host_;
  IsdnWaitState& wait_;
  PacketLog& packet_log_;

 private:
  void IsdnResetState();
  [[nodiscard]] int IsdnOpenTraceFiles();
  [[nodiscard]] int IsdnListen();
  [[nodiscard]] int IsdnWaitNegoStart();
  [[nodiscard]] int IsdnSendPasswordReq();
  [[nodiscard]] int IsdnSendServiceReq();
  [[nodiscard]] int IsdnSendVersionReq();

  IsdnSessionForm form_;
};

// Makes a program's session over the wait state and packet log of the call.
using IsdnSessionMaker = std::function<std::unique_ptr<IsdnSessionSteps>(IsdnWaitState&, PacketLog&)>;

// What a program checks before CAPI is touched: 0 to go on, else the session's result.
using IsdnSessionPrecheck = std::function<int()>;

// A whole ISDN session: result 0, or the code of its failure.
[[nodiscard]] int RunIsdnSessionWith(const IsdnSessionMaker& make, const IsdnSessionPrecheck& precheck = {});

// The user's Quit, which the progress dialog sets (null: no user to ask).
void SetIsdnAbortFlag(const std::atomic<bool>* abort);

}  // namespace isdn_session
