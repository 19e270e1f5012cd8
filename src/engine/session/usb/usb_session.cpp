#include "engine/session/usb/usb_session.h"

#include "engine/session/database_session.h"
#include "engine/session/session_state.h"
#include "engine/session/usb/usb_link_session.h"
#include "links/usb/usb_removed.h"

namespace {

constexpr StepId S1{"S1 Connect"};
constexpr StepId S2{"S2 Access"};
constexpr StepId S3{"S3 Negotiate"};
constexpr StepId S4{"S4 DB confirm"};
constexpr StepId S5{"S5 Send data"};
constexpr StepId S6{"S6 Finish service"};
constexpr StepId S7{"S7 Disconnect"};

}  // namespace

int RunUsbSession(SessionHost& host) {
  // A removal or a success of an earlier session says nothing about this one.
  g_bUsbRemoved = false;
  g_bDataSuccess = false;
  UsbLinkSession link(DatabaseUsbTexts(), host);
  DatabaseSession session(host, link, kUsbNegotiation, kSerialDbConfirm);
  // A device that did not open is not closed.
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
  return 1;
}
