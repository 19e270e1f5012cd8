#include "engine/session/tcp/tcp_session.h"

#include "engine/session/database_session.h"
#include "engine/session/tcp/tcp_link_session.h"

namespace {

constexpr StepId T1{"T1 Create thread"};
constexpr StepId T2{"T2 Connect"};
constexpr StepId S3{"S3 Negotiate"};
constexpr StepId S4{"S4 DB confirm"};
constexpr StepId S5{"S5 Send data"};
constexpr StepId S6{"S6 Finish service"};
constexpr StepId T6{"T6 Disconnect"};
constexpr StepId T7{"T7 End thread"};

}  // namespace

int RunTcpSession(SessionHost& host) {
  TcpLinkSession link(DatabaseTcpTexts());
  DatabaseSession session(host, link, kTcpNegotiation, kTcpDbConfirm);
  // The DB confirm step's failure says "Negotiating...Fail", as the exchange's technicians know it.
  // A thread that did not start is not ended; a connection that was never made is not closed.
  session.Run({.negotiate = S3,
               .confirm = S4,
               .send = S5,
               .finish = S6,
               .on_failure = T6,
               .after_finish = T6,
               .confirm_line = "DB information confirming.",
               .confirm_success_line = "DB information confirming...Success",
               .confirm_failure_line = "Negotiating...Fail",
               .finish_line = "Send service end."},
              {link.CreateThreadRow(T1, T2, kEndOfSteps), link.ConnectRow(T2, S3, T7)},
              {link.DisconnectRow(T6, T7), link.EndThreadRow(T7)}, T6);
  return 1;
}
