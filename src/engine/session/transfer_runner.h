// The transfer runners: a session's data phase hands one block to the file transfer here and waits
// for its outcome. The host runs the file-transferring dialog (or, headless, the transfer alone).
#pragma once

#include "engine/host/session_host.h"
#include "engine/zmodem/transfer_request.h"

// Sends the current block of the file; returns the result code (0 success).
int SendFileZmodem(SessionHost& host, const TransferRequest& request, TransferResult& result);

// Receives the current block into the file; returns the result code (0 success).
int ReceiveFileZmodem(SessionHost& host, const TransferRequest& request, TransferResult& result);
