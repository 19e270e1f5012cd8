#include "engine/session/usb/usb_session.h"

#include "engine/session/console_link_steps.h"
#include "engine/session/session_state.h"
#include "engine/session/usb/usb_link_session.h"
#include "links/usb/usb_removed.h"

int RunUsbSession(SessionHost& host) {
  // A removal or a success of an earlier session says nothing about this one.
  g_bUsbRemoved = false;
  g_bDataSuccess = false;
  UsbLinkSession link(DatabaseUsbTexts(), host);
  RunConsoleLinkSession(host, link, kUsbNegotiation);
  return 1;
}
