// The send side of a data phase: one block of the database file to the exchange, by FAST where the
// link and system call for it, else by ZMODEM with the pacing of pacing.h.
#pragma once

#include "engine/zmodem/zmodem_transfer.h"

// Runs on the transfer thread; leaves its result in the transfer object.
void RunSendThread(CZmodem& transfer);
