// FAST over TCP: the bulk transfer of a data phase on a data connection of its own (port 9777 of
// the exchange's address), raw bytes with no header, length or acknowledgement. The sender shuts
// its side down after the last byte; the receiver stops at the block's size. Exactly the block's
// bytes must move: a connection that closes early, a short file or bytes beyond the block fail
// the transfer. A send has succeeded only when the exchange has acknowledged every byte and kept
// both connections. Either way, an exchange that stalls (fast_stall_watch.h) or drops the
// session's connection ends the transfer as failed.
//
// Threads: Run runs on the transfer thread; Cancel may come from any thread and wakes a blocked
// connect, send, receive or pause at once.
#pragma once

#include <memory>

#include "engine/zmodem/zmodem_transfer.h"
#include "links/tcp/tcp_main_connection.h"

class TcpFastTransfer final : public FastTransfer {
 public:
  static constexpr int kDataPort = 9777;

  // data_port: the exchange's FAST port; only tests give another.
  explicit TcpFastTransfer(const TcpMainConnection& main, int data_port = kDataPort);
  ~TcpFastTransfer() override;
  TcpFastTransfer(const TcpFastTransfer&) = delete;
  TcpFastTransfer& operator=(const TcpFastTransfer&) = delete;

  // 0 when the whole block moved; -1 a failure; 64 the received bytes could not be written.
  [[nodiscard]] int Run(CZmodem& transfer, TransferDirection direction) override;
  void Cancel() override;

 private:
  struct State;
  const TcpMainConnection& main_;
  std::unique_ptr<State> state_;
};
