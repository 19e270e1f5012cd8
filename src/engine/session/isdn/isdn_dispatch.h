// The frame dispatcher of the ISDN sessions: every block the exchange sends arrives as one
// DATA_B3 block and is classified here, named in the packet log, and turned into one arrival flag
// for the wait loop (or into an entry of the receive queue, for the frames a later step reads).
// A frame that matches no rule is garbage: named in the protocol file and the packet log, it
// changes nothing. Answers that do not carry what was asked for (another service, another block,
// another checksum id or restart code) are dropped without a word.
//
// Threads: the session worker, inside the wait's poll of CAPI.
#pragma once

#include <array>
#include <cstdint>

#include "engine/session/isdn/isdn_wait_state.h"

// The frame by which the exchange says that a frame reached it damaged: send it again.
inline constexpr std::array<std::uint8_t, 4> kPacketFailFrame{STX, CLASS_PACKET_FAIL, PACKET_FAIL, ETX};

// Dispatches the block in state.capi.g_IsdnRecvBlock: at most one flag raised or one frame queued,
// and the packet log's name for the block (the caller completes the line with its bytes).
void DispatchIsdnFrame(IsdnWaitState& state);
