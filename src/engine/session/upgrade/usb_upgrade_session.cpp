// The upgrade over USB.
#include "engine/session/session_state.h"
#include "engine/session/upgrade/console_upgrade_session.h"
#include "engine/session/upgrade/upgrade_links.h"
#include "engine/session/usb/usb_link_session.h"
#include "links/usb/usb_removed.h"

namespace upgrade {

int RunUsbSession(SessionHost& host) {
  // A removal of an earlier session says nothing about this one.
  g_bUsbRemoved = false;
  static const UsbLinkTexts texts = ConsoleUpgradeTexts(".Connecting to system.(By USB)");
  UsbLinkSession link(texts, host);
  RunConsoleUpgradeSession(host, link, kUsbNegotiation);
  return 0;
}

}  // namespace upgrade
