#include "engine/session/data_phase.h"

#include "engine/session/data_phase_failure.h"
#include "engine/session/database_session.h"
#include "engine/session/transfer_inputs.h"
#include "engine/session/transfer_runner.h"

int TransferOverLink(SessionHost& host, DatabaseLink& link, bool sending, const DataPhaseFile& file) {
  TransferRequest request = link.DataPhaseLink();
  FillTransferInputs(request, sending);
  request.path = file.path;
  request.block_offset = file.block_offset;
  request.block_size = file.block_size;
  request.send_form = file.send_form;
  TransferResult result;
  const int code = sending ? SendFileZmodem(host, request, result) : ReceiveFileZmodem(host, request, result);
  ReportDataPhaseFailure(result, request.by_fast);
  return code;
}
