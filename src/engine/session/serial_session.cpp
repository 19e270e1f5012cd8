#include "engine/session/serial_session.h"

#include <array>
#include <string>

#include "engine/core/frame_dump.h"
#include "engine/core/status_lines.h"
#include "engine/session/console_login.h"
#include "engine/session/database_file.h"
#include "engine/session/db_block_steps.h"
#include "engine/session/negotiation.h"
#include "engine/session/serial_session_link.h"
#include "engine/session/serial_watch.h"
#include "engine/session/session_state.h"
#include "engine/session/step_table.h"
#include "engine/transfer/transfer_runner.h"
#include "links/serial_port.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace {

constexpr int kModemConnection = 3;
constexpr platform::Millis kBeforeDataPause{1000};
constexpr platform::Millis kAfterDataPause{2000};

enum Step { S1 = 1, S2, S3, S4, S5, S6, S7 };

std::string AdminPasswordText() {
  if (g_AdminPassword[0] == 0) return {};
  return std::string(reinterpret_cast<const char*>(g_AdminPassword.data()), g_AdminPassword.size());
}

class SerialSession {
 public:
  explicit SerialSession(SessionHost& host)
      : host_(host),
        modem_link_(platform::Profile().Get(settings::kConnectionType) == kModemConnection),
        range_(platform::Profile().Get(settings::kDbRange)),
        console_password_(platform::Profile().Get(settings::kConsolePassword)),
        file_(g_strDBFilePath, g_nUpDownSelect.load() == 1),
        link_(port_) {
    SetDumpSecrets({console_password_, AdminPasswordText()});
  }

  void Run() {
    const std::array steps{
        SessionStep{S1, false, "Connecting to Serial port.", [this] { return Connect(); },
                    "Connecting to Serial port...Success", S2, S2, "Connecting to Serial port...Fail", kEndOfSteps},
        SessionStep{S2, true, "Accessing system.", [this] { return Access(); }, "Accessing system...Success", S3, S3,
                    "Accessing system...Fail", S7},
        SessionStep{S3, true, "Negotiating.", [this] { return Negotiate(); }, "Negotiating...Success", S4, S4,
                    "Negotiating...Fail", S7},
        SessionStep{S4, true, "DB confirming.", [this] { return ConfirmBlock(); }, "DB confirming...Success", S5, S6,
                    "DB confirming...Fail", S7},
        SessionStep{S5, true, "Sending data.", [this] { return SendData(); }, {}, S4, S4, {}, S6},
        SessionStep{S6, true, "Finishing service.", [this] { return FinishServiceStep(); }, {}, S7, S7, {}, S7},
        SessionStep{S7, false, "Disconnecting Serial Port.", [this] { return Disconnect(); },
                    "Disconnecting Serial Port...Success", kEndOfSteps, kEndOfSteps, {}, kEndOfSteps},
    };
    RunStepTable(steps, S1, link_, S7);
  }

 private:
  StepOutcome Connect() {
    g_bUseRecvQueue = false;
    return port_.OpenPort(std::to_string(g_nPortIndex + 1), g_nBaudIndex) ? StepOutcome::kSuccess
                                                                         : StepOutcome::kFailure;
  }

  StepOutcome Access() {
    const ConsoleLoginForm form{
        .start = modem_link_ ? LoginStart::kPrompt : LoginStart::kDiscard,
        .report_text_as_status = platform::Variant().reads_reported_as_status,
    };
    return ConsoleLogin(link_, form, console_password_) ? StepOutcome::kSuccess : StepOutcome::kFailure;
  }

  StepOutcome Negotiate() {
    return NegotiateDatabase(link_, host_, kSerialNegotiation, file_) ? StepOutcome::kSuccess : StepOutcome::kFailure;
  }

  StepOutcome ConfirmBlock() {
    const StepOutcome outcome = ConfirmDbBlock(link_, kSerialDbConfirm, file_, range_, block_);
    if (outcome != StepOutcome::kAlternative) g_bDataSuccess = false;
    return outcome;
  }

  StepOutcome SendData() {
    watch_.Start(port_.CommHandle());
    platform::Pause(kBeforeDataPause);
    TransferRequest request;
    request.link_code = modem_link_ ? LINK_MODEM : LINK_SERIAL;
    request.comm_handle = port_.CommHandle();
    request.path = file_.WorkingPath();
    request.block_offset = block_.file_offset;
    request.block_size = block_.size;
    TransferResult result;
    const int code = file_.IsDownload() ? ReceiveFileZmodem(host_, request, result)
                                        : SendFileZmodem(host_, request, result);
    const bool succeeded = code == kTransferOk;
    AddStatusLine(succeeded ? "Sending data...Success" : "Sending data...Fail");
    g_bDataSuccess = succeeded;
    if (!succeeded && file_.IsDownload()) ResetFlag1AfterFailedDownload(file_, range_);
    watch_.Stop();
    platform::Pause(kAfterDataPause);
    return succeeded ? StepOutcome::kSuccess : StepOutcome::kFailure;
  }

  StepOutcome FinishServiceStep() {
    FinishService(link_, DbServiceCode(), ResetAfterService());
    return StepOutcome::kSuccess;
  }

  StepOutcome Disconnect() {
    port_.ClosePort();
    return StepOutcome::kSuccess;
  }

  SessionHost& host_;
  const bool modem_link_;
  const int range_;
  const std::string console_password_;
  DatabaseFile file_;
  CSerialPort port_;
  SerialSessionLink link_;
  SerialWatch watch_;
  DbBlock block_;
};

}  // namespace

int RunSerialSession(SessionHost& host) {
  SerialSession session(host);
  session.Run();
  return 1;
}
