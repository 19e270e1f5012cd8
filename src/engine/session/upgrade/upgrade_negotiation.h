// The upgrade negotiation: the database negotiation's first sub-steps (NEGO_START, the
// administrator password, the service, the version) for the upgrade service, then the version
// check against the chosen system (on TCP after the HVLM question), the start request and the
// boot-ROM check. No setting is written and no file is touched: the image is only read later.
//
// On the session worker thread; its message boxes are modal there.
#pragma once

#include <string>
#include <string_view>

#include "engine/session/negotiation.h"

class SessionHost;
class SessionLink;
struct UpgradeStepsForm;

// A link's negotiation form with the upgrade service's lines.
[[nodiscard]] constexpr NegotiationForm UpgradeNegotiation(NegotiationForm link) {
  link.service_requested_line = "..Upgrade Service is being requested";
  link.service_confirmed_line = " : Upgrade Service was confirmed";
  return link;
}

// A ZEL-100 of the third generation may lack the HVLM that the new software needs; the user must
// look before the exchange takes the image.
inline constexpr std::string_view kHvlmQuestion =
    "For ZEL-100 Ver3, please check if ZEL system is installed the HVLM and select the 'OK' within a few "
    "seconds.         If not, you can select the 'Cancel' button to stop the upgrade!";

// True for the version texts of such an exchange: v[2] '9', v[6] '2' or 'B', and v[9] below 'G'
// as a signed byte (the end of the text and bytes of 0x80 and above count as below).
[[nodiscard]] bool HvlmQuestionNeeded(std::string_view version);

// The exchange's version text against the chosen system, after the HVLM question where the link
// asks it: true to go on, false once the user was shown why not (no setting is written).
[[nodiscard]] bool AcceptUpgradeVersion(SessionHost& host, const std::string& version, bool asks_for_hvlm);

// The whole negotiation; true when the exchange confirmed its boot ROM.
[[nodiscard]] bool NegotiateUpgrade(SessionLink& link, SessionHost& host, const NegotiationForm& negotiation,
                                    const UpgradeStepsForm& steps);
