#include "engine/session/upgrade/upgrade_negotiation.h"

#include <optional>
#include <string>

#include "engine/core/frames.h"
#include "engine/host/session_host.h"
#include "engine/session/request_answer.h"
#include "engine/session/upgrade/upgrade_steps.h"
#include "engine/session/version_checks.h"
#include "platform/system_kind.h"

namespace {

constexpr AwaitedFrame kStartAck{CLASS_CONTROL, START_ACK, 6};

// The version text as the exchange's version check reads it: past the end is the text's end.
char At(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

}  // namespace

bool AcceptUpgradeVersion(SessionHost& host, const std::string& version, bool asks_for_hvlm) {
  if (asks_for_hvlm && HvlmQuestionNeeded(version) && !host.Ask(kHvlmQuestion, AskButtons::kOkCancel)) {
    return false;
  }
  const std::string_view mismatch = SystemMismatchMessage(ChosenSystemKind(), version);
  if (mismatch.empty()) return true;
  host.Ask(mismatch, AskButtons::kOk);
  return false;
}

namespace {

bool RequestStart(SessionLink& link) {
  const RequestAnswer step{
      .request = BuildServiceStartReq(SERVICE_SW_UPGRADE),
      .sent_line = ".Start was requested",
      .ack = kStartAck,
      .ack_line = " : Ready to start",
      .nack = std::nullopt,
      .nack_line = {},
  };
  return RequestAndAwait(link, step).answer == Answer::kAck;
}

}  // namespace

bool HvlmQuestionNeeded(std::string_view version) {
  return At(version, 2) == '9' && (At(version, 6) == '2' || At(version, 6) == 'B') &&
         static_cast<signed char>(At(version, 9)) < 'G';
}

bool NegotiateUpgrade(SessionLink& link, SessionHost& host, const NegotiationForm& negotiation,
                      const UpgradeStepsForm& steps) {
  if (!AwaitNegotiationStart(link, negotiation)) return false;
  if (!ConfirmAdminPassword(link)) return false;
  if (!RequestService(link, SERVICE_SW_UPGRADE, negotiation)) return false;
  const std::optional<std::string> version = RequestVersion(link);
  if (!version || !AcceptUpgradeVersion(host, *version, steps.asks_for_hvlm)) return false;
  return RequestStart(link) && CheckBootRom(link);
}
