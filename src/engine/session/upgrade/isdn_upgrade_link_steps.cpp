#include "engine/session/upgrade/isdn_upgrade_link_steps.h"

#include "engine/session/isdn/isdn_wait_state.h"
#include "engine/session/upgrade/isdn_upgrade_steps.h"

namespace isdn_upgrade {

int IsdnUpgradeLinkSteps::LoadImage(const std::string& path) { return IsdnLoadImage(wait_, path, image_); }

int IsdnUpgradeLinkSteps::SendImage() { return IsdnSendImage(wait_, clock_, image_); }

int IsdnUpgradeLinkSteps::Verify() { return IsdnVerify(wait_, image_.table); }

int IsdnUpgradeLinkSteps::Restart() { return IsdnRestart(wait_); }

int IsdnUpgradeLinkSteps::FlashUp() { return IsdnFlashUp(wait_); }

void IsdnUpgradeLinkSteps::Protocol(std::string_view text) { IsdnProtocolText(wait_, text); }

void IsdnUpgradeLinkSteps::ReportTransferTime() { IsdnProtocolText(wait_, clock_.Report()); }

}  // namespace isdn_upgrade
