#include "engine/session/serial/serial_session.h"

#include "engine/session/database_session.h"
#include "engine/session/serial/serial_link_session.h"
#include "engine/session/session_state.h"

namespace {

constexpr StepId S1{"S1 Connect"};
constexpr StepId S2{"S2 Access"};
constexpr StepId S3{"S3 Negotiate"};
constexpr StepId S4{"S4 DB confirm"};
constexpr StepId S5{"S5 Send data"};
constexpr StepId S6{"S6 Finish service"};
constexpr StepId S7{"S7 Disconnect"};

class SerialSession {
 public:
  explicit SerialSession(SessionHost& host)
      : link_(DatabaseSerialTexts()), session_(host, link_, kSerialNegotiation, kSerialDbConfirm) {}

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
    // A port that did not open is not closed.
    const StepTable table({
        link_.ConnectRow(S1, S2, kEndOfSteps),
        link_.AccessRow(S2, S3, S7),
        shared[0],
        shared[1],
        shared[2],
        shared[3],
        link_.DisconnectRow(S7),
    }, S1, S7);
    if (table.Run(link_).refused) g_bDataSuccess = false;
    link_.Finish();  // no read follows to decide what is held back
    session_.Finish();
  }

 private:
  SerialLinkSession link_;
  DatabaseSession session_;
};

}  // namespace

int RunSerialSession(SessionHost& host) {
  SerialSession session(host);
  session.Run();
  return 1;
}
