#include "engine/transfer/headless_host.h"

#include "engine/transfer/file_transfer_controller.h"
#include "links/usb/usb_removed.h"

bool HeadlessSessionHost::Ask(std::string_view text, AskButtons /*buttons*/) {
  std::lock_guard guard(lock_);
  asked_.emplace_back(text);
  return answer_ok_;
}

int HeadlessSessionHost::RunTransfer(const TransferRequest& request, TransferResult& result) {
  return RunTransferHeadless(request, result);
}

void HeadlessSessionHost::Notify(std::string_view text) {
  std::lock_guard guard(lock_);
  notices_.emplace_back(text);
}

std::vector<std::string> HeadlessSessionHost::Notices() const {
  std::lock_guard guard(lock_);
  return notices_;
}

std::vector<std::string> HeadlessSessionHost::Asked() const {
  std::lock_guard guard(lock_);
  return asked_;
}

void HeadlessSessionHost::UsbRemoved() { g_bUsbRemoved = true; }
