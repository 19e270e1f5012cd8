#include "engine/session/tcp/tcp_link_session.h"

#include "engine/core/frame_dump.h"
#include "engine/core/session_buffers.h"
#include "engine/fast/fast_tcp.h"
#include "engine/session/session_state.h"
#include "links/link_code.h"
#include "links/tcp/tcp_line.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/program_variant.h"
#include "platform/socket.h"

TcpLinkTexts TcpLinkTextsEnding(std::string_view process) {
  const std::string end_thread = "Erase " + std::string(process) + " process";
  return {
      .create_thread = "Creating Thread.",
      .create_thread_success = "Creating Thread...Success",
      .create_thread_failure = "Creating Thread...Fail",
      .connect = "Connecting to system.",
      .connect_success = "Connecting to system...Success",
      .connect_failure = "Connecting to system...Fail",
      .disconnect = "Disconnecting.",
      .disconnect_success = "Disconnecting...Success",
      .end_thread = end_thread + ".",
      .end_thread_success = end_thread + "...Success",
  };
}

const TcpLinkTexts& DatabaseTcpTexts() {
  static const TcpLinkTexts texts = TcpLinkTextsEnding("up/downloading");
  return texts;
}

namespace {

// The exchange's port for the session connection.
constexpr int kSessionPort = 5002;

}  // namespace

TcpLinkSession::TcpLinkSession(const TcpLinkTexts& texts) : texts_(texts) {}

TcpLinkSession::~TcpLinkSession() { Finish(); }

// clang-format off
StepRow TcpLinkSession::CreateThreadRow(StepId id, StepId on_success, StepId on_failure) {
  return {id, LostTest::kNo, texts_.create_thread, [this] { return CreateThread(); }, {OnSuccess(texts_.create_thread_success, on_success), OnFailure(texts_.create_thread_failure, on_failure)}};
}

StepRow TcpLinkSession::ConnectRow(StepId id, StepId on_success, StepId on_failure) {
  return {id, LostTest::kNo, texts_.connect, [this] { return Connect(); }, {OnSuccess(texts_.connect_success, on_success), OnFailure(texts_.connect_failure, on_failure)}};
}

StepRow TcpLinkSession::DisconnectRow(StepId id, StepId next) {
  return {id, LostTest::kNo, texts_.disconnect, [this] { return Disconnect(); }, {OnSuccess(texts_.disconnect_success, next)}};
}

StepRow TcpLinkSession::EndThreadRow(StepId id) {
  return {id, LostTest::kNo, texts_.end_thread, [this] { return EndThread(); }, {OnSuccess(texts_.end_thread_success, kEndOfSteps)}};
}
// clang-format on

StepOutcome TcpLinkSession::CreateThread() {
  line_ = std::make_unique<TcpLine>(send_, receive_);
  fast_ = std::make_unique<TcpFastTransfer>(*line_);
  line_->Thread().SetDumpFormat(TcpSessionDumpFormat());  // the socket thread's dumps mask the password
  return CreateSocketThread(line_->Thread()) ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

// An address that cannot be one is refused here, without a connect that could only hang or fail
// later; the user sees why.
StepOutcome TcpLinkSession::Connect() {
  const std::string address = g_strRemoteAddress;
  if (!platform::net::IsValidPeerAddressText(address)) {
    AddStatusLineF("Invalid IP address : %s", EscapeOutsideText(address.substr(0, 255)).c_str());
    return StepOutcome::kFailure;
  }
  line_->Thread().SetAddress(address, kSessionPort);
  AddStatusLineF("IP : %s", EscapeOutsideText(address).c_str());
  return PostSocketThreadRequest(line_->Thread(), WM_SOCKET_CONNECT) ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

StepOutcome TcpLinkSession::Disconnect() {
  (void)TcpDisconnect(line_->Thread());  // the close is always answered done; nothing to decide
  return StepOutcome::kSuccess;
}

StepOutcome TcpLinkSession::EndThread() {
  // The line's destructor waits for the thread in any case.
  (void)EndSocketThread(line_->Thread());
  return StepOutcome::kSuccess;
}

void TcpLinkSession::Finish() {
  fast_.reset();
  line_.reset();
}

bool TcpLinkSession::IsLinkLost() {
  if (line_ != nullptr && line_->IsSocketConnected()) return false;
  AddStatusLine("Socket was closed");
  return true;
}

FrameSend TcpLinkSession::SendFrame(std::span<const std::uint8_t> frame) {
  if (!AppendToSendBuffer(frame) || !TcpFlushSendBuffer(line_->Thread())) return FrameSend::kFailed;
  AddStatusLine(FormatFrameDump(FormatText(" WriteData[%d]:", static_cast<int>(frame.size())), frame));
  return FrameSend::kSent;
}

int TcpLinkSession::ReceiveFrame(std::span<std::uint8_t> window) { return TcpReceiveFrame(waiter_, window); }

bool TcpLinkSession::Waiter::WaitData() { return PostSocketThreadRequest(link_.line_->Thread(), WM_SOCKET_RECEIVE); }

void TcpLinkSession::Waiter::NotifyRoom() { link_.line_->NotifyRoom(); }

TransferRequest TcpLinkSession::DataPhaseLink() {
  TransferRequest request;
  request.pacing.link_code = LINK_TCP;
  request.link = &line_->DataLink();
  request.fast_transfer = fast_.get();
  return request;
}

void TcpLinkSession::BeginDataPhase() { line_->BeginDataPhase(platform::Variant().has_receive_queue); }

void TcpLinkSession::EndDataPhase() { line_->EndDataPhase(); }
