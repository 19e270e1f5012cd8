#include "engine/session/serial/serial_session.h"

#include <array>
#include <string>

#include "engine/core/session_buffers.h"
#include "engine/session/console_login.h"
#include "engine/session/database_session.h"
#include "engine/session/serial/serial_session_link.h"
#include "engine/session/session_state.h"
#include "links/modem_comm.h"
#include "links/serial/serial_line.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace {

enum Step { S1 = 1, S2, S3, S4, S5, S6, S7 };

// The serial cable or modem call as the database session's link: frames through the line, and the
// line's watch thread moving received bytes to the transfer during each data phase.
class SerialDatabaseLink final : public DatabaseLink {
 public:
  SerialDatabaseLink(SerialLine& line, SerialSessionLink& frames, bool modem_link)
      : line_(line), frames_(frames), modem_link_(modem_link) {}

  bool IsLinkLost() override { return frames_.IsLinkLost(); }
  bool SendFrame(std::span<const std::uint8_t> frame) override { return frames_.SendFrame(frame); }
  int ReceiveFrame(std::span<std::uint8_t> window) override { return frames_.ReceiveFrame(window); }

  TransferRequest DataPhaseLink() override {
    TransferRequest request;
    request.pacing.link_code = modem_link_ ? LINK_MODEM : LINK_SERIAL;
    request.link = &line_.DataLink();
    return request;
  }
  // The exchange may start the transfer at once: what arrived behind its last answer is the
  // transfer's first bytes and goes ahead of everything the watch thread reads.
  void BeginDataPhase() override {
    frames_.FlushReadDumps();
    std::vector<std::uint8_t> earlier(static_cast<std::size_t>(g_RecvBuffer.Count()));
    earlier.resize(static_cast<std::size_t>(g_RecvBuffer.Take(earlier)));
    line_.BeginDataPhase(std::move(earlier));
  }
  void EndDataPhase() override { line_.EndDataPhase(); }

 private:
  SerialLine& line_;
  SerialSessionLink& frames_;
  const bool modem_link_;
};

class SerialSession {
 public:
  explicit SerialSession(SessionHost& host)
      : modem_link_(platform::Profile().Get(settings::kConnectionType) == settings::kConnectionModem),
        line_(modem_link_ ? &g_bModemConnected : nullptr),
        frames_(line_),
        link_(line_, frames_, modem_link_),
        session_(host, link_, kSerialNegotiation, kSerialDbConfirm) {}

  void Run() {
    if (!session_.FileReady()) return;
    const auto shared = session_.SharedRows({.negotiate = S3,
                                             .confirm = S4,
                                             .send = S5,
                                             .finish = S6,
                                             .on_failure = S7,
                                             .after_finish = S7,
                                             .confirm_line = "DB confirming.",
                                             .confirm_success_line = "DB confirming...Success",
                                             .confirm_failure_line = "DB confirming...Fail",
                                             .finish_line = "Finishing service."});
    const std::array steps{
        SessionStep{.id = S1,
                    .lost_test = false,
                    .line_before = "Connecting to Serial port.",
                    .action = [this] { return Connect(); },
                    .success_line = "Connecting to Serial port...Success",
                    .on_success = S2,
                    .on_alternative = S2,
                    .failure_line = "Connecting to Serial port...Fail",
                    .on_failure = kEndOfSteps},
        SessionStep{.id = S2,
                    .lost_test = true,
                    .line_before = "Accessing system.",
                    .action = [this] { return Access(); },
                    .success_line = "Accessing system...Success",
                    .on_success = S3,
                    .on_alternative = S3,
                    .failure_line = "Accessing system...Fail",
                    .on_failure = S7},
        shared[0],
        shared[1],
        shared[2],
        shared[3],
        SessionStep{.id = S7,
                    .lost_test = false,
                    .line_before = "Disconnecting Serial Port.",
                    .action = [this] { return Disconnect(); },
                    .success_line = "Disconnecting Serial Port...Success",
                    .on_success = kEndOfSteps,
                    .on_alternative = kEndOfSteps,
                    .failure_line = {},
                    .on_failure = kEndOfSteps},
    };
    RunStepTable(steps, S1, link_, S7);
    frames_.FlushReadDumps();  // no read follows to decide what is held back
    session_.Finish();
  }

 private:
  StepOutcome Connect() {
    return line_.Open(std::to_string(g_nPortIndex + 1), g_nBaudIndex) ? StepOutcome::kSuccess
                                                                      : StepOutcome::kFailure;
  }

  StepOutcome Access() {
    const ConsoleLoginForm form{
        .start = modem_link_ ? LoginStart::kPrompt : LoginStart::kDiscard,
        .report_text_as_status = platform::Variant().reads_reported_as_status,
        .await_password_answer = true,
    };
    return ConsoleLogin(frames_, form, session_.ConsolePassword()) ? StepOutcome::kSuccess : StepOutcome::kFailure;
  }

  StepOutcome Disconnect() {
    line_.Close();
    return StepOutcome::kSuccess;
  }

  const bool modem_link_;
  SerialLine line_;
  SerialSessionLink frames_;
  SerialDatabaseLink link_;
  DatabaseSession session_;
};

}  // namespace

int RunSerialSession(SessionHost& host) {
  SerialSession session(host);
  session.Run();
  return 1;
}
