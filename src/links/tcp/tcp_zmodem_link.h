// The TCP back-end of a ZMODEM transfer: writes go into the session's send buffer and out through
// the socket thread, reads are the socket thread's wait requests, and before each data
// sub-packet the sender waits for the socket thread to have sent the previous one. A send buffer
// too full for a write, or a connection found gone by a send while the transfer runs, asks for
// the transfer's cancel.
//
// Made and owned by its TcpLine (tcp_line.h). Used by the transfer thread, then by the cancel
// sequence after its end; the socket thread calls RequestCancel.
#pragma once

#include <atomic>
#include <chrono>

#include "links/zmodem_link.h"

class CByteQueue;
class CTCPThread;
class TcpSendSource;
class TcpReceiveStore;

class TcpZmodemLink final : public ZmodemLink {
 public:
  TcpZmodemLink(CTCPThread& thread, TcpSendSource& send, TcpReceiveStore& receive, CByteQueue& queue);

  [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] int Read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] bool WaitReadable(std::chrono::nanoseconds timeout) override;
  [[nodiscard]] int Available() override;
  [[nodiscard]] int ReadPolls() const override;
  [[nodiscard]] bool IsLinkDown() override;
  void BeforeSubPacket() override;
  [[nodiscard]] bool CancelRequested() const override { return cancel_requested_.load(); }
  void ClearRx() override;
  void ClearTx() override;

  // A new data phase starts with no cancel asked for.
  void BeginDataPhase() { cancel_requested_.store(false); }
  void RequestCancel() { cancel_requested_.store(true); }

 private:
  CTCPThread& thread_;
  TcpSendSource& send_;
  TcpReceiveStore& receive_;
  CByteQueue& queue_;
  std::atomic<bool> cancel_requested_{false};
};
