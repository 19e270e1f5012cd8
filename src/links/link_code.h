// LinkCode: which link a data phase runs on, in the high byte (the sessions pass the low byte as
// 0). The pacing of a ZMODEM send and the protocol texts are chosen by it; the link's own back-end
// travels beside it, so nothing picks a back-end by this code.
#pragma once

#include <cstdint>

enum LinkCode : std::uint16_t {
  LINK_ISDN = 0x100,
  LINK_SERIAL = 0x200,
  LINK_TCP = 0x400,
  LINK_MODEM = 0x800,
  LINK_USB = 0xA00,
};

[[nodiscard]] inline std::uint16_t LinkOf(std::uint16_t link_code) { return link_code & 0xFF00; }
