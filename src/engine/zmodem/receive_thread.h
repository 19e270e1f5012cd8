// The receive side of a data phase: one block of the exchange's database into the database file,
// at the block's place, by FAST where the link and system call for it, else by ZMODEM with the
// exchange as the sender. The transfer succeeds only when exactly the block arrived.
#pragma once

#include "engine/zmodem/zmodem_transfer.h"

// Runs on the transfer thread; leaves its result in the transfer object.
void RunReceiveThread(CZmodem& transfer);
