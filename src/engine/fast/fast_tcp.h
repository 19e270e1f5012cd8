// FAST over TCP: the bulk transfer of a data phase on a data connection of its own (port 9777 of
// the exchange's address), raw bytes with no header, length or acknowledgement. The sender closes
// after the last byte; the receiver stops at the block's size.
//
// Threads: Run runs on the transfer thread; Cancel may come from any thread and wakes a blocked
// send or receive at once.
#pragma once

#include <memory>

#include "engine/zmodem/zmodem_transfer.h"
#include "links/tcp/tcp_main_connection.h"

class TcpFastTransfer final : public FastTransfer {
 public:
  explicit TcpFastTransfer(const TcpMainConnection& main);
  ~TcpFastTransfer() override;
  TcpFastTransfer(const TcpFastTransfer&) = delete;
  TcpFastTransfer& operator=(const TcpFastTransfer&) = delete;

  [[nodiscard]] int Run(CZmodem& transfer, TransferDirection direction) override;
  void Cancel() override;

 private:
  struct State;
  const TcpMainConnection& main_;
  std::unique_ptr<State> state_;
};
