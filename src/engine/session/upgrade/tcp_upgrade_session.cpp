// The upgrade over TCP: the socket thread is created first and ended last, also after a connect
// that failed; a connection that was never made is not closed.
#include "engine/session/tcp/tcp_link_session.h"
#include "engine/session/upgrade/upgrade_links.h"
#include "engine/session/upgrade/upgrade_negotiation.h"
#include "engine/session/upgrade/upgrade_session.h"
#include "engine/session/upgrade/upgrade_steps.h"

namespace upgrade {

namespace {

const TcpLinkTexts& UpgradeTcpTexts() {
  static const TcpLinkTexts texts = TcpLinkTextsEnding("upgrading");
  return texts;
}

constexpr NegotiationForm kTcpUpgradeNegotiation = UpgradeNegotiation(kTcpNegotiation);

}  // namespace

int RunTcpSession(SessionHost& host) {
  using namespace upgrade_rows;
  TcpLinkSession link(UpgradeTcpTexts());
  UpgradeSession session(host, link, kTcpUpgradeNegotiation, kTcpUpgradeSteps);
  session.Run(kUpgradeRowIds,
              {link.CreateThreadRow(T0, U1, kEndOfSteps), session.WithImageChecksum(link.ConnectRow(U1, U3, T9))},
              {link.DisconnectRow(U8, T9), link.EndThreadRow(T9)}, U8);
  return 0;
}

}  // namespace upgrade
