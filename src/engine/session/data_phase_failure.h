// Why a data phase failed, in the words that the monitor and the failure report show: the file
// could not be written, the link was lost, the user cancelled, the FAST transfer broke off (its own
// status lines above say how), or the exchange did not go on with a ZMODEM transfer. The transfer's
// own lines (its status field, the trace) name the details; this is the one line a technician
// reads in the monitor.
//
// On the session worker thread.
#pragma once

#include <string_view>

#include "engine/zmodem/transfer_request.h"

// The reason of a failed transfer (by_fast: it moved its data by FAST); empty for a transfer that
// succeeded.
[[nodiscard]] std::string_view DataPhaseFailureReason(const TransferResult& result, bool by_fast);

// Writes the reason of a failed transfer as a status line of its own (" : " and the reason) and
// keeps it for the failure report; nothing for a transfer that succeeded.
void ReportDataPhaseFailure(const TransferResult& result, bool by_fast);
