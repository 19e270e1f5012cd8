// swlift's session over ISDN: the steps both programs' ISDN sessions share (the files, the call,
// the negotiation up to VERSION_INF) for the upgrade service, the service start inside the
// negotiation, then the upgrade's own steps over the same call (the image sent whole, its checksum
// checked, a restart and the image again when the exchange refuses it, the flash-up), run by the
// upgrade's program states. The image is opened and summed at the Beginning, after the trace
// files, so a missing image ends the session before any call is placed.
//
// It returns the session's code (0 or the failure's); whether the user is told that the exchange
// is upgrading itself is the data-success flag, as on the other links (see
// isdn_upgrade_states.h for when it is set).
//
// Threads: the session worker only.
#pragma once

#include "engine/session/isdn/isdn_session_steps.h"
#include "engine/session/upgrade/isdn_upgrade_link_steps.h"

class SessionHost;

namespace isdn_upgrade {

class IsdnUpgradeSession final : public isdn_session::IsdnSessionSteps, public IsdnUpgradeLinkSteps {
 public:
  IsdnUpgradeSession(SessionHost& host, IsdnWaitState& wait, isdn_session::PacketLog& log);

  [[nodiscard]] int RunStates() override;
  void IsdnCloseFiles() override;

  [[nodiscard]] int Init() override;
  [[nodiscard]] int Connect() override;
  [[nodiscard]] int Negotiate() override;

 private:
  [[nodiscard]] int IsdnOpenSessionFiles() override;
};

}  // namespace isdn_upgrade
