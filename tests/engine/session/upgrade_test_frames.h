// The exchange's answers in an upgrade, as the upgrade tests hand them to a fake link: the frames
// the negotiation, the verification, the restart and the flash-up wait for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fake_links.h"

namespace upgrade_frames {

using fakes::Bytes;
using Frames = std::vector<std::optional<Bytes>>;
using Lines = std::vector<std::string>;

inline const Bytes kNegoStart{0x02, 0x10, 0x10, 0x03};
inline const Bytes kPasswordAck{0x02, 0x10, 0x19, 0x03};
inline const Bytes kServiceAck{0x02, 0x10, 0x12, 0x01, 0x11, 0x03};
inline const Bytes kStartAck{0x02, 0x10, 0x17, 0x01, 0x11, 0x03};
inline const Bytes kChecksumAck{0x02, 0x11, 0x11, 0x01, 0x00, 0x03};
inline const Bytes kChecksumNack{0x02, 0x11, 0x12, 0x01, 0x00, 0x03};
inline const Bytes kRestartAck{0x02, 0x11, 0x14, 0x01, 0x00, 0x03};
inline const Bytes kFlashUpAck{0x02, 0x11, 0x19, 0x03};

}  // namespace upgrade_frames
