// What every link's data phase hands the transfer from the session beside the link's own
// back-end: the pacing inputs (link code, "System Type", the stored "BaudRate", the speed chosen
// for this session), the program's protocol text for the direction, whether the data goes by FAST
// (decided here, once per data phase, by the link, system and the exchange's version), and the
// counters the progress dialog shows.
#pragma once

#include "engine/zmodem/transfer_request.h"

// Fills those inputs for the link code already in request.pacing. Reads the settings and the
// session's values; on the session worker thread.
void FillTransferInputs(TransferRequest& request, bool sending);
