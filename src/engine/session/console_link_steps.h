// The step table of a database session whose link starts at the exchange's console (the serial
// cable, a modem call, USB): the link's connect and access (the console login) rows, the shared
// negotiation, block, data and service-end rows, and the link's disconnect row. A link that did not
// connect is not disconnected; every later failure and a lost link go to the disconnect.
//
// Runs on the session worker thread.
#pragma once

#include <string>

#include "engine/session/database_session.h"
#include "engine/session/db_block_steps.h"
#include "engine/session/negotiation.h"
#include "engine/session/step_table.h"

class SessionHost;

// The status lines of a console link's own rows: connect, access (the console login) and
// disconnect, worded by each link and each program.
struct ConsoleLinkTexts {
  std::string connect;
  std::string connect_success;
  std::string connect_failure;
  std::string access;
  std::string access_success;
  std::string access_failure;
  std::string disconnect;
  std::string disconnect_success;
};

namespace console_link_steps {

inline constexpr StepId S1{"S1 Connect"};
inline constexpr StepId S2{"S2 Access"};
inline constexpr StepId S3{"S3 Negotiate"};
inline constexpr StepId S4{"S4 DB confirm"};
inline constexpr StepId S5{"S5 Send data"};
inline constexpr StepId S6{"S6 Finish service"};
inline constexpr StepId S7{"S7 Disconnect"};

}  // namespace console_link_steps

// Link: a DatabaseLink with ConnectRow, AccessRow and DisconnectRow.
template <class Link>
void RunConsoleLinkSession(SessionHost& host, Link& link, const NegotiationForm& negotiation) {
  using namespace console_link_steps;
  DatabaseSession session(host, link, negotiation, kSerialDbConfirm);
  session.Run({.negotiate = S3,
               .confirm = S4,
               .send = S5,
               .finish = S6,
               .on_failure = S7,
               .after_finish = S7,
               .confirm_line = "DB confirming.",
               .confirm_success_line = "DB confirming...Success",
               .confirm_failure_line = "DB confirming...Fail",
               .finish_line = "Finishing service."},
              {link.ConnectRow(S1, S2, kEndOfSteps), link.AccessRow(S2, S3, S7)}, {link.DisconnectRow(S7)}, S7);
}
