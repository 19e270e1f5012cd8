#include "engine/zmodem/zmodem_transfer.h"

#include <array>
#include <map>
#include <mutex>

#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/receive_thread.h"
#include "engine/zmodem/send_thread.h"
#include "links/serial/serial_zmodem_link.h"
#include "engine/zmodem/zmodem_constants.h"
#include "links/zmodem_link.h"

namespace {

// The ISDN session moves its data itself; a transfer on it neither writes nor reads.
class SilentLink final : public ZmodemLink {
 public:
  bool Write(std::span<const std::uint8_t>) override { return false; }
  int Read(std::span<std::uint8_t>) override { return 0; }
  bool WaitReadable(std::chrono::nanoseconds) override { return false; }
  int Available() override { return 0; }
  int ReadPolls() const override { return 700; }
  bool IsLinkDown() override { return false; }
  void ClearRx() override {}
  void ClearTx() override {}
};

std::unique_ptr<ZmodemLink> LinkFor(const TransferRequest& request) {
  if (LinkOf(request.link_code) == LINK_ISDN) return std::make_unique<SilentLink>();
  return std::make_unique<SerialZmodemLink>(request.comm_handle, request.link_code);
}

std::mutex g_fast_lock;
std::map<std::uint16_t, FastTransferRunner>& FastRunners() {
  static std::map<std::uint16_t, FastTransferRunner> runners;
  return runners;
}

FastTransferRunner FastRunnerFor(std::uint16_t link_code) {
  std::lock_guard guard(g_fast_lock);
  const auto found = FastRunners().find(LinkOf(link_code));
  return found == FastRunners().end() ? nullptr : found->second;
}

}  // namespace

bool UsesFastTransfer(std::uint16_t link_code, int system_type, const std::string& version) {
  const std::uint16_t link = LinkOf(link_code);
  if (link != LINK_TCP && link != LINK_USB) return false;
  if (system_type >= 3 && system_type <= 6) return true;
  if (system_type < 0 || system_type > 6) return false;
  const char seventh = version.size() >= 7 ? version[6] : '\0';
  return !(seventh == '1' || seventh == '2' || seventh == 'A' || seventh == 'B');
}

void SetFastTransferRunner(std::uint16_t link, FastTransferRunner runner) {
  std::lock_guard guard(g_fast_lock);
  FastRunners()[LinkOf(link)] = runner;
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
  request_ = request;
  const bool needs_handle = !link_given_ && LinkOf(request.link_code) != LINK_ISDN;
  if (thread_.joinable() || (needs_handle && request.comm_handle < 0)) {
    view_.SetText(kControlStatus, "Error in Initializing...");
    return false;
  }
  if (!link_given_) link_ = LinkFor(request);
  codec_ = std::make_unique<ZmodemCodec>(*link_, state_, display_, stop_);
  on_end_ = std::move(on_end);
  m_nMode = direction == TransferDirection::kSend ? 2 : 0;
  running_ = true;
  thread_ = std::thread([this, direction] { ThreadMain(direction); });
  return true;
}

void CZmodem::ThreadMain(TransferDirection direction) {
  const FastTransferRunner fast = FastRunnerFor(request_.link_code);
  if (direction == TransferDirection::kSend) {
    RunSendThread(*this, fast);
  } else {
    RunReceiveThread(*this, fast);
  }
  data_file_.Close();
  m_tEndTime = std::time(nullptr);
  running_ = false;
  if (on_end_) on_end_();
}

void CZmodem::UseLink(std::unique_ptr<ZmodemLink> link) {
  if (thread_.joinable()) return;
  link_ = std::move(link);
  link_given_ = link_ != nullptr;
}

void CZmodem::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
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
  return outcome;
}
