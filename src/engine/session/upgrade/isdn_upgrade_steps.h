// The steps only swlift's ISDN upgrade has: the image's checksum check (CHECKSUM_INF), the restart
// that makes the exchange take the image again (RESTART_REQ), and the flash-up that makes it
// install the image (FLASH_UP_REQ). Each sends its frame, waits for CAPI to take it, then waits for
// the exchange's answer, and turns the wait's time-out or lost line into the session's code.
//
// The value an answer must echo (the checksum id, the restart code) is set before the frame goes
// out: an answer that arrives while the step still waits for CAPI's confirmation is then already
// recognised and not dropped as a stray.
//
// Threads: the session worker only.
#pragma once

#include <cstddef>

#include "engine/session/upgrade/isdn_checksum_table.h"

struct IsdnWaitState;

namespace isdn_upgrade {

// Result codes of these steps.
inline constexpr int kNoChecksumAnswer = 17;
inline constexpr int kNoRestartAck = 19;
inline constexpr int kCapiTimeout = 22;
inline constexpr int kNoAnswer = 24;
inline constexpr int kLineLostNegotiating = 28;  // also the flash-up
inline constexpr int kLineLostChecking = 29;
inline constexpr int kLineLostRestarting = 30;

// CHECKSUM_INF for entry index: 0 acknowledged, 18 refused, 17, 22 or 29.
[[nodiscard]] int IsdnSendChecksumInf(IsdnWaitState& wait, const IsdnChecksumTable& table, std::size_t index);

// The image's check with its status lines: 0 acknowledged, 18 refused (the session restarts), or
// the failure's code.
[[nodiscard]] int IsdnVerify(IsdnWaitState& wait, const IsdnChecksumTable& table);

// RESTART_REQ up to its RESTART_ACK: 0, 19, 22 or 30.
[[nodiscard]] int IsdnRestart(IsdnWaitState& wait);

// FLASH_UP_REQ up to its FLASH_UP_ACK: 0, 24 or 28. When the request went out to CAPI but no
// acknowledgement came, the monitor is told that the exchange may be flashing
// (flash_up_unanswered.h).
[[nodiscard]] int IsdnFlashUp(IsdnWaitState& wait);

}  // namespace isdn_upgrade
