// The software image as swlift's ISDN upgrade sends it: opened once read-only, summed into the
// checksum table the exchange checks against, measured for the progress dialog, and sent whole
// from block 0 each time the exchange asks for it again.
//
// The image is read through the one descriptor opened at the start, so the bytes summed are the
// bytes sent: a file replaced on disk during the session cannot be checked under one sum and
// sent under another.
//
// Threads: the session worker only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/session/upgrade/isdn_checksum_table.h"
#include "platform/unique_fd.h"

struct IsdnWaitState;
namespace isdn_session {
class IsdnTransferClock;
}

namespace isdn_upgrade {

inline constexpr int kImageOpenFailed = 8;

struct IsdnUpgradeImage {
  std::string path;
  platform::UniqueFd file;
  std::uint32_t length = 0;
  IsdnChecksumTable table;
};

// Opens and sums the image at path (the checksum table's lines go to the protocol file), sets the
// progress dialog's total to its length. 0, or 8 when it cannot be opened or read whole.
[[nodiscard]] int IsdnLoadImage(IsdnWaitState& wait, const std::string& path, IsdnUpgradeImage& image);

// The image phase: the whole image from block 0 in DATA_PC frames. 0 or the phase's code.
[[nodiscard]] int IsdnSendImage(IsdnWaitState& wait, isdn_session::IsdnTransferClock& clock,
                                const IsdnUpgradeImage& image);

}  // namespace isdn_upgrade
