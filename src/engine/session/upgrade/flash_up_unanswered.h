// A flash-up the exchange did not acknowledge. The FLASH_UP_REQ may have arrived and only the
// answer got lost, or the board may have started to rewrite its flash at once: the upgrade has
// failed (nothing confirmed it), yet the exchange may be flashing its new software, and resetting
// or switching it off now could leave it without any. The session says so in the monitor (and so
// in the trace file) and marks it for the progress dialog's report (g_bFlashUpUnanswered).
//
// On the session worker thread.
#pragma once

#include <array>
#include <string_view>

// The monitor's lines, in this order, at the end of such a session.
inline constexpr std::array<std::string_view, 3> kFlashUpUnansweredLines = {
    "The flash-up request was sent, but the ZEL did not acknowledge it.",
    "The ZEL may be flashing its new S/W now: never reset it or switch it off.",
    "Wait a few minutes (it resets itself when it is done), then check its S/W version.",
};

// Writes the lines and sets g_bFlashUpUnanswered.
void ReportFlashUpUnanswered();
