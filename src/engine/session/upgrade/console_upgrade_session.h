// The upgrade table of a link whose session starts at the exchange's console (the serial cable, a
// modem call, USB): connect (after the image's checksum) and access (the console login), the
// shared upgrade rows, and the disconnect. A link that did not connect is not disconnected; every
// later failure and a lost link go to the disconnect.
//
// Runs on the session worker thread.
#pragma once

#include <string>

#include "engine/session/console_link_steps.h"
#include "engine/session/negotiation.h"
#include "engine/session/upgrade/upgrade_negotiation.h"
#include "engine/session/upgrade/upgrade_session.h"
#include "engine/session/upgrade/upgrade_steps.h"

class SessionHost;

namespace upgrade {

// The upgrade tool's wording of a console link's rows; connect names the link.
[[nodiscard]] ConsoleLinkTexts ConsoleUpgradeTexts(std::string connect);

// Link: a DatabaseLink with ConnectRow, AccessRow and DisconnectRow.
template <class Link>
void RunConsoleUpgradeSession(SessionHost& host, Link& link, const NegotiationForm& link_negotiation) {
  using namespace upgrade_rows;
  const NegotiationForm negotiation = UpgradeNegotiation(link_negotiation);
  UpgradeSession session(host, link, negotiation, kSerialUpgradeSteps);
  session.Run(kUpgradeRowIds, {session.WithImageChecksum(link.ConnectRow(U1, U2, kEndOfSteps)), link.AccessRow(U2, U3, U8)},
              {link.DisconnectRow(U8)}, U8);
}

}  // namespace upgrade
