#include "engine/session/upgrade/isdn_upgrade_session.h"

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/frames.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/upgrade_links.h"
#include "engine/session/upgrade/upgrade_negotiation.h"
#include "logging/status_lines.h"

namespace isdn_upgrade {
namespace {

// ISDN asks no HVLM question: the version text alone decides.
bool AcceptVersionOverIsdn(SessionHost& host, std::string_view version) {
  return AcceptUpgradeVersion(host, std::string(version), false);
}

}  // namespace

IsdnUpgradeSession::IsdnUpgradeSession(SessionHost& host, IsdnWaitState& wait, isdn_session::PacketLog& log)
    : IsdnSessionSteps(host, wait, log, {SERVICE_SW_UPGRADE, &AcceptVersionOverIsdn}), IsdnUpgradeLinkSteps(wait) {}

int IsdnUpgradeSession::RunStates() { return RunIsdnUpgradeStates(*this); }

int IsdnUpgradeSession::Init() { return IsdnInit(); }

int IsdnUpgradeSession::IsdnOpenSessionFiles() { return LoadImage(g_strDBFilePath); }

int IsdnUpgradeSession::Connect() { return IsdnConnect(); }

int IsdnUpgradeSession::Negotiate() {
  if (const int result = IsdnNegotiateVersion(); result != 0) return result;
  if (const int result = IsdnSendStartReq("SERVICE_START"); result != 0) {
    IsdnSessionSteps::Protocol("ERROR : Failed service start\n");
    return result;
  }
  AddStatusLine("   -- Negotiation succeeded.. ");
  return 0;
}

void IsdnUpgradeSession::IsdnCloseFiles() {
  CloseImage();
  IsdnSessionSteps::IsdnCloseFiles();
}

}  // namespace isdn_upgrade

namespace upgrade {

int RunIsdnSession(SessionHost& host) {
  using namespace isdn_session;
  return RunIsdnSessionWith([&host](IsdnWaitState& wait, PacketLog& log) -> std::unique_ptr<IsdnSessionSteps> {
    return std::make_unique<isdn_upgrade::IsdnUpgradeSession>(host, wait, log);
  });
}

}  // namespace upgrade
