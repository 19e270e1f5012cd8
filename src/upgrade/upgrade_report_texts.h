// What swlift says at the end of an upgrade that did not succeed although the exchange may already
// be installing the image: a FLASH_UP_REQ went out and no acknowledgement came back. The upgrade
// has failed, but the box must keep the user from resetting or switching off an exchange that may
// be rewriting its flash. Its language follows the Wait dialog's rule (ReportsInKorean).
#pragma once

#include <string_view>

// Korean for the exchanges sold in Korea (version texts beginning "QT", letter case as written),
// English for every other.
[[nodiscard]] bool ReportsInKorean(std::string_view version);

// The failure box after an unacknowledged flash-up, for an exchange whose version text is version.
[[nodiscard]] std::string_view FlashUpUnansweredTextFor(std::string_view version);

// The failure box at the end of an upgrade session: the text above when the session marked the
// flash-up as unanswered, else the program's usual failure text.
[[nodiscard]] std::string_view UpgradeFailureText();
