// The upgrade over the serial cable or a modem call.
#include "engine/session/serial/serial_link_session.h"
#include "engine/session/upgrade/console_upgrade_session.h"
#include "engine/session/upgrade/upgrade_links.h"
#include "engine/session/session_state.h"
#include "logging/text_format.h"

namespace upgrade {

int RunSerialSession(SessionHost& host) {
  // The link keeps a reference to its texts, which name the port.
  const SerialLinkTexts texts = ConsoleUpgradeTexts(FormatText(".Connecting to system.(COM%d)", g_nPortIndex + 1));
  SerialLinkSession link(texts);
  RunConsoleUpgradeSession(host, link, kSerialNegotiation);
  return 0;
}

}  // namespace upgrade
