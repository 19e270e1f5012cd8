#include "engine/zmodem/zmodem_transfer.h"

#include <array>

#include "engine/core/file_write_failure.h"
#include "engine/zmodem/receive_thread.h"
#include "engine/zmodem/send_thread.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_constants.h"
#include "links/zmodem_link.h"

bool UsesFastTransfer(std::uint16_t link_code, SystemKind system, const std::string& version) {
  const std::uint16_t link = LinkOf(link_code);
  if (link != LINK_TCP && link != LINK_USB) return false;
  switch (system) {
    case SystemKind::kZel20:
    case SystemKind::kToveBrix:
    case SystemKind::kZel60:
    case SystemKind::kToveBrixIp: return true;
    case SystemKind::kUnknown: return false;
    case SystemKind::kZel300:
    case SystemKind::kZel300Exp:
    case SystemKind::kZel100: break;
  }
  const char seventh = version.size() >= 7 ? version[6] : '\0';
  return !(seventh == '1' || seventh == '2' || seventh == 'A' || seventh == 'B');
}

CZmodem::CZmodem(TransferView& view) : view_(view), display_(view, state_) {}

CZmodem::~CZmodem() { Stop(); }

bool CZmodem::StartSend(const TransferRequest& request, std::function<void()> on_end) {
  return Start(request, TransferDirection::kSend, std::move(on_end));
}

bool CZmodem::StartReceive(const TransferRequest& request, std::function<void()> on_end) {
  return Start(request, TransferDirection::kReceive, std::move(on_end));
}

bool CZmodem::Start(const TransferRequest& request, TransferDirection direction, std::function<void()> on_end) {
  view_.SetText(kControlStatus, "Init ZMODEM session...");
  if (thread_.joinable() || request.link == nullptr) {
    view_.SetText(kControlStatus, "Error in Initializing...");
    return false;
  }
  request_ = request;
  link_ = request.link;
  display_.SetCounters(request.counters);
  codec_ = std::make_unique<ZmodemCodec>(*link_, state_, display_, stop_);
  on_end_ = std::move(on_end);
  m_nMode = direction == TransferDirection::kSend ? 2 : 0;
  running_ = true;
  thread_ = std::thread([this, direction] { ThreadMain(direction); });
  return true;
}

void CZmodem::ThreadMain(TransferDirection direction) {
  if (direction == TransferDirection::kSend) {
    RunSendThread(*this);
  } else {
    RunReceiveThread(*this);
  }
  // The link asked for the transfer to be cancelled (it could not take what was written, or it
  // found the connection gone): the routine has stopped as after the user's cancel, and the
  // cancel sequence follows on this thread, after the routine's own writes.
  const bool cancel_requested = link_->CancelRequested();
  if (!stop_ && cancel_requested) AbortTransfer();
  link_lost_at_end_ = cancel_requested || link_->IsLinkDown();
  data_file_.Close();
  // Whichever way the receive went (ZMODEM or FAST, on any link), a file it could not write is
  // named with the cause, after the bytes held back have had their last chance.
  if (direction == TransferDirection::kReceive) ReportFileWriteFailure(request_.path, data_file_.WriteError());
  m_tEndTime = std::time(nullptr);
  running_ = false;
  if (on_end_) on_end_();
}

void CZmodem::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  if (request_.by_fast && request_.fast_transfer != nullptr) request_.fast_transfer->Cancel();
  thread_.join();
}

void CZmodem::AbortTransfer() {
  if (!codec_) return;
  if (m_nMode == 2) {
    for (int i = 0; i < 2; ++i) {
      display_.ShowStatus("  Send ZCAN...");
      codec_->SendCan();
      data_file_.Close();
    }
  } else {
    display_.ShowStatus("  Send ZABORT...");
    codec_->SendZabort();
  }
  std::array<std::uint8_t, 10> cans{};
  cans.fill(zm::CAN);
  (void)link_->Write(cans);
  data_file_.Close();
}

TransferResult CZmodem::Outcome() const {
  TransferResult outcome;
  outcome.start_time = m_tStartTime;
  outcome.end_time = m_tEndTime;
  outcome.received_file_name = m_szRecvFileName;
  outcome.bytes_transferred = state_.lBytesTransferred;
  outcome.cps = display_.Cps();
  outcome.total_retries = state_.nTotalRetries;
  outcome.result_code = m_nResult.load();
  outcome.link_lost = link_lost_at_end_.load();
  outcome.cancelled = stop_.load();
  return outcome;
}
