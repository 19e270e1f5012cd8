#include "engine/session/upgrade/upgrade_session.h"

#include "engine/session/data_phase.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/flash_up_unanswered.h"
#include "engine/session/upgrade/software_image.h"
#include "engine/session/upgrade/upgrade_negotiation.h"
#include "engine/session/upgrade/upgrade_steps.h"
#include "engine/zmodem/send_form.h"
#include "logging/status_lines.h"
#include "platform/clock.h"

namespace {

// The exchange gets ready for the image after the boot-ROM check or the restart.
constexpr platform::Millis kBeforeDataPause{1000};

}  // namespace

UpgradeSession::UpgradeSession(SessionHost& host, DatabaseLink& link, const NegotiationForm& negotiation,
                               const UpgradeStepsForm& steps)
    : host_(host), link_(link), negotiation_(negotiation), steps_(steps) {}

std::array<StepRow, 5> UpgradeSession::SharedRows(const UpgradeRowIds& ids) {
  // A failed verification asks for a restart while restarts remain: the retry path has two lines.
  // clang-format off
  return {
      StepRow{ids.negotiate, LostTest::kYes, "Negotiating.", [this] { return Negotiate(); }, {OnSuccess("Negotiating...Success", ids.send), OnFailure("Negotiating...Fail", ids.disconnect)}},
      StepRow{ids.send, LostTest::kYes, "Sending data.", [this] { return SendImage(); }, {OnSuccess("Sending data...Success", ids.verify), OnFailure("Sending data...Fail", ids.disconnect)}},
      StepRow{ids.verify, LostTest::kYes, "Verifying.", [this] { return VerifyImage(); }, {OnSuccess("Verifying...Success", ids.flash), OnRetry("Verifying...Fail", ids.restart).Then("Retrying to send data."), OnFailure("Verifying...Fail", ids.disconnect)}},
      StepRow{ids.restart, LostTest::kYes, "Requesting restart.", [this] { return RestartExchange(); }, {OnSuccess("Requesting restart...Success", ids.send), OnFailure("Requesting restart...Fail", ids.disconnect)}},
      StepRow{ids.flash, LostTest::kYes, "Requesting flash.", [this] { return FlashExchange(); }, {OnSuccess("Requesting flash...Success", ids.disconnect), OnFailure("Requesting flash...Fail", ids.disconnect)}},
  };
  // clang-format on
}

StepRow UpgradeSession::WithImageChecksum(StepRow connect) {
  connect.action = [this, open = std::move(connect.action)]() -> StepReport {
    if (!SumImage()) return StepOutcome::kFailure;
    return open();
  };
  return connect;
}

bool UpgradeSession::SumImage() {
  g_wImageChecksum = 0;
  if (!CalcImageChecksum(g_strDBFilePath, g_wImageChecksum)) {
    if (!steps_.checksum_error_line.empty()) AddStatusLine(steps_.checksum_error_line);
    return false;
  }
  AddStatusLineF(".(Checksum : %02x %02x)", g_wImageChecksum >> 8, g_wImageChecksum & 0xFF);
  return true;
}

StepOutcome UpgradeSession::Negotiate() {
  return NegotiateUpgrade(link_, host_, negotiation_, steps_) ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

StepOutcome UpgradeSession::SendImage() {
  if (!steps_.data_phase_line.empty()) AddStatusLine(steps_.data_phase_line);
  link_.BeginDataPhase();
  platform::Pause(kBeforeDataPause);
  const int code = TransferOverLink(host_, link_, true, {.path = g_strDBFilePath, .send_form = &kSwliftSendForm});
  if (code != kTransferOk && steps_.reports_transfer_error) AddStatusLineF("Error Code is %d", code);
  link_.EndDataPhase();
  g_bDataSuccess = code == kTransferOk;
  return code == kTransferOk ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

StepOutcome UpgradeSession::VerifyImage() {
  if (Verify(link_, steps_, g_wImageChecksum)) return StepOutcome::kSuccess;
  return restarts_ < kRestartLimit ? StepOutcome::kRetry : StepOutcome::kFailure;
}

StepOutcome UpgradeSession::RestartExchange() {
  if (!Restart(link_, steps_)) return StepOutcome::kFailure;
  ++restarts_;
  return StepOutcome::kSuccess;
}

StepOutcome UpgradeSession::FlashExchange() {
  const FlashUpResult flash = FlashUp(link_, steps_);
  flashing_ = flash.acknowledged;
  flash_requested_ = flash.request_sent;
  return flashing_ ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

void UpgradeSession::Run(const UpgradeRowIds& ids, std::vector<StepRow> before, std::vector<StepRow> after,
                         StepId on_link_lost) {
  g_bDataSuccess = false;
  restarts_ = 0;
  flashing_ = false;
  flash_requested_ = false;
  const StepId first = before.front().id;
  std::vector<StepRow> rows = std::move(before);
  for (StepRow& row : SharedRows(ids)) rows.push_back(std::move(row));
  for (StepRow& row : after) rows.push_back(std::move(row));
  const StepTable table(std::move(rows), first, on_link_lost);
  (void)table.Run(link_);
  link_.Finish();
  // The report: only an exchange that took the image for installing is upgrading itself.
  g_bDataSuccess = flashing_;
  if (flash_requested_ && !flashing_) ReportFlashUpUnanswered();
}
