// g_evSendDone: set by the socket thread after each send it completed, waited for and reset by
// the ZMODEM sender before each data sub-packet, so that the sender over TCP keeps pace with
// what the socket really took.
//
// Any thread may set, wait for or reset it (an auto-reset event).
#pragma once

#include "platform/event.h"

inline platform::Event g_evSendDone{platform::Event::Mode::kAutoReset};
