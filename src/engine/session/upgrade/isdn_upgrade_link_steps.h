// The part of swlift's ISDN upgrade steps that only the upgrade has, over one call: the image phase,
// the checksum check, the restart and the flash-up, with the protocol file and the transfer clock
// of the session. The steps every ISDN session shares (files, listen, call, negotiation) come from
// the session that derives from this class.
//
// Threads: the session worker only.
#pragma once

#include "engine/session/isdn/isdn_transfer_time.h"
#include "engine/session/upgrade/isdn_upgrade_image.h"
#include "engine/session/upgrade/isdn_upgrade_states.h"

struct IsdnWaitState;

namespace isdn_upgrade {

class IsdnUpgradeLinkSteps : public IsdnUpgradeSteps {
 public:
  explicit IsdnUpgradeLinkSteps(IsdnWaitState& wait) : wait_(wait) {}

  [[nodiscard]] int SendImage() override;
  [[nodiscard]] int Verify() override;
  [[nodiscard]] int Restart() override;
  [[nodiscard]] int FlashUp() override;
  void Protocol(std::string_view text) override;
  void ReportTransferTime() override;

 protected:
  // Opens and sums the image; the session's Init calls it. 0 or 8.
  [[nodiscard]] int LoadImage(const std::string& path);
  // Closes the image at the session's end.
  void CloseImage() { image_.file.Reset(); }

  IsdnWaitState& wait_;

 private:
  IsdnUpgradeImage image_;
  isdn_session::IsdnTransferClock clock_;
};

}  // namespace isdn_upgrade
