#include "engine/session/data_phase_failure.h"

#include <string>

#include "engine/session/session_state.h"
#include "logging/status_lines.h"

std::string_view DataPhaseFailureReason(const TransferResult& result, bool by_fast) {
  if (result.result_code == kTransferOk) return {};
  if (result.result_code == kTransferWriteFailed) return "Data transfer failed : the file could not be written";
  // ZMODEM ends as a lost link only when it found the link down; FAST ends so on any failure.
  if (result.link_lost || (!by_fast && result.result_code == kTransferLinkLost)) {
    return "Data transfer failed : the link to the system was lost";
  }
  if (result.cancelled) return "Data transfer was cancelled by the user";
  if (by_fast) return "Data transfer failed : the FAST transfer did not complete";
  // Out of retries or time-outs, or the exchange stopped the transfer itself.
  return "Data transfer failed : the system did not answer in time or stopped the transfer";
}

void ReportDataPhaseFailure(const TransferResult& result, bool by_fast) {
  const std::string_view reason = DataPhaseFailureReason(result, by_fast);
  if (reason.empty()) return;
  // The transfer may have left a line of progress marks open in the monitor.
  AddStatusLineOnOwnLine(std::string(" : ").append(reason));
  g_strFailureReason.Set(std::string(reason));
}
