// The send side of a data phase: the data to the exchange (dbferry: one block of the database file;
// swlift: the whole software image, as the request's send form says), by FAST where the link and
// system call for it, else by ZMODEM with the pacing of the form's tables.
#pragma once

#include "engine/zmodem/zmodem_transfer.h"

// Runs on the transfer thread; leaves its result in the transfer object.
void RunSendThread(CZmodem& transfer);
