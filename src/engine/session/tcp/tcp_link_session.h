// TcpLinkSession: the TCP connection to the exchange as a session's link. It owns the socket
// thread's line (created in the create-thread step, destroyed with the session once its thread has
// ended), the buffers' adapters the socket thread fills and empties, and the FAST transfer of the
// data phases; and it gives the link's own rows: create thread, connect, disconnect and end
// thread, worded by a form of texts so that each program's session words them its own way.
// For the database session it is the DatabaseLink: frames through the socket thread, the data
// phase's back-ends, and the receive queue around each data phase.
//
// Used on the session worker thread; the socket thread and, during a data phase, the transfer
// thread use the line beside it (see tcp_line.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/session/database_session.h"
#include "engine/session/step_table.h"
#include "engine/session/tcp/tcp_frame_link.h"
#include "engine/session/tcp/tcp_session_buffers.h"

class TcpLine;
class TcpFastTransfer;

// The status lines of the link's own rows.
struct TcpLinkTexts {
  std::string create_thread;
  std::string create_thread_success;
  std::string create_thread_failure;
  std::string connect;
  std::string connect_success;
  std::string connect_failure;
  std::string disconnect;
  std::string disconnect_success;
  std::string end_thread;
  std::string end_thread_success;
};

// The rows' wording; the socket thread's end names the process it ends ("up/downloading",
// "upgrading").
[[nodiscard]] TcpLinkTexts TcpLinkTextsEnding(std::string_view process);

// dbferry's wording.
[[nodiscard]] const TcpLinkTexts& DatabaseTcpTexts();

class TcpLinkSession final : public DatabaseLink {
 public:
  explicit TcpLinkSession(const TcpLinkTexts& texts);
  ~TcpLinkSession() override;
  TcpLinkSession(const TcpLinkSession&) = delete;
  TcpLinkSession& operator=(const TcpLinkSession&) = delete;

  // The link's own rows.
  [[nodiscard]] StepRow CreateThreadRow(StepId id, StepId on_success, StepId on_failure);
  [[nodiscard]] StepRow ConnectRow(StepId id, StepId on_success, StepId on_failure);
  [[nodiscard]] StepRow DisconnectRow(StepId id, StepId next);
  [[nodiscard]] StepRow EndThreadRow(StepId id);

  // After the step table: the line goes, once its socket thread has ended.
  void Finish() override;

  // DatabaseLink. The link is lost while there is no connection ("Socket was closed").
  [[nodiscard]] bool IsLinkLost() override;
  [[nodiscard]] FrameSend SendFrame(std::span<const std::uint8_t> frame) override;
  [[nodiscard]] int ReceiveFrame(std::span<std::uint8_t> window) override;
  [[nodiscard]] TransferRequest DataPhaseLink() override;
  void BeginDataPhase() override;
  void EndDataPhase() override;

 private:
  // The socket thread as the frame receiver waits on it.
  class Waiter final : public TcpWaiter {
   public:
    explicit Waiter(TcpLinkSession& link) : link_(link) {}
    [[nodiscard]] bool WaitData() override;
    void NotifyRoom() override;

   private:
    TcpLinkSession& link_;
  };

  StepOutcome CreateThread();
  StepOutcome Connect();
  StepOutcome Disconnect();
  StepOutcome EndThread();

  const TcpLinkTexts& texts_;
  TcpSendBufferSource send_;
  TcpRecvBufferStore receive_;
  std::unique_ptr<TcpLine> line_;
  std::unique_ptr<TcpFastTransfer> fast_;
  Waiter waiter_{*this};
};
