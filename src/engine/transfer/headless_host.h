// A SessionHost without a window: message boxes are answered as configured (and recorded), and
// each data phase runs the file-transferring dialog's controller headless. For tests and tools
// that run a session end to end without a display.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/host/session_host.h"
#include "platform/event.h"

class HeadlessSessionHost final : public SessionHost {
 public:
  explicit HeadlessSessionHost(bool answer_ok = true) : answer_ok_(answer_ok) {}

  void SessionFinished() override { finished_.Set(); }
  bool Ask(std::string_view text, AskButtons buttons) override;
  int RunTransfer(const TransferRequest& request, TransferResult& result) override;
  void Notify(std::string_view text) override;
  void UsbRemoved() override;

  [[nodiscard]] bool WaitFinished(platform::Millis timeout) { return finished_.Wait(timeout); }
  [[nodiscard]] std::vector<std::string> Asked() const;
  [[nodiscard]] std::vector<std::string> Notices() const;

 private:
  const bool answer_ok_;
  mutable std::mutex lock_;
  std::vector<std::string> asked_;
  std::vector<std::string> notices_;
  platform::Event finished_{platform::Event::Mode::kManualReset};
};
