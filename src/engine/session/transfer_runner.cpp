#include "engine/session/transfer_runner.h"

namespace {

int Run(SessionHost& host, TransferRequest request, TransferDirection direction, TransferResult& result) {
  request.direction = direction;
  request.notice = [&host](std::string_view text) { host.Notify(text); };
  const std::string received_name = result.received_file_name;
  result.result_code = host.RunTransfer(request, result);
  // A send leaves the received file name as the caller left it.
  if (direction == TransferDirection::kSend) result.received_file_name = received_name;
  return result.result_code;
}

}  // namespace

int SendFileZmodem(SessionHost& host, const TransferRequest& request, TransferResult& result) {
  return Run(host, request, TransferDirection::kSend, result);
}

int ReceiveFileZmodem(SessionHost& host, const TransferRequest& request, TransferResult& result) {
  return Run(host, request, TransferDirection::kReceive, result);
}
