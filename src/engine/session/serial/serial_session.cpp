#include "engine/session/serial/serial_session.h"

#include <array>

#include "engine/session/database_session.h"
#include "engine/session/serial/serial_link_session.h"

namespace {

enum Step { S1 = 1, S2, S3, S4, S5, S6, S7 };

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
    const std::array steps{
        link_.ConnectRow(S1, S2, kEndOfSteps),
        link_.AccessRow(S2, S3, S7),
        shared[0],
        shared[1],
        shared[2],
        shared[3],
        link_.DisconnectRow(S7),
    };
    RunStepTable(steps, S1, link_, S7);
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
