#include "engine/session/serial/serial_session.h"

#include "engine/session/console_link_steps.h"
#include "engine/session/serial/serial_link_session.h"

int RunSerialSession(SessionHost& host) {
  SerialLinkSession link(DatabaseSerialTexts());
  RunConsoleLinkSession(host, link, kSerialNegotiation);
  return 1;
}
