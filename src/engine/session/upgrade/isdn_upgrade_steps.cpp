#include "engine/session/upgrade/isdn_upgrade_steps.h"

#include <span>
#include <string>
#include <string_view>

#include "engine/session/isdn/isdn_wait.h"
#include "engine/session/upgrade/isdn_upgrade_states.h"
#include "logging/status_lines.h"

namespace isdn_upgrade {
namespace {

// How one wait's failures read and which code each gives.
struct WaitFailures {
  std::string_view timeout_text;
  int timeout_code;
  std::string_view lost_text;
  int lost_code;
};

int Failed(IsdnWaitState& wait, int waited, const WaitFailures& failures) {
  if (waited == kIsdnLineLost) {
    IsdnProtocolText(wait, failures.lost_text);
    return failures.lost_code;
  }
  IsdnProtocolText(wait, failures.timeout_text);
  return failures.timeout_code;
}

// Sends the frame (its answer's flags cleared first) and waits for CAPI to take it.
int SendAndConfirm(IsdnWaitState& wait, std::span<const std::uint8_t> frame, IsdnEvent sent, IsdnEvent answer,
                   const WaitFailures& failures) {
  (void)SendIsdnFrame(wait, frame, answer);
  const int waited = WaitIsdnEvent(wait, sent);
  return waited == kIsdnEventArrived ? 0 : Failed(wait, waited, failures);
}

std::string NoAnswerText(std::string_view what) {
  return "ERROR : No " + std::string(what) + " from " + std::string(kSystemName) + "\n";
}

}  // namespace

int IsdnSendChecksumInf(IsdnWaitState& wait, const IsdnChecksumTable& table, std::size_t index) {
  SetStatusName("CHECKSUM_INF");
  const MaintenanceFrame frame = BuildIsdnChecksumInf(table, index);
  wait.g_nExpectedChecksumId = static_cast<std::uint8_t>(CHECKSUM_TARGET_BOOT_ROM + index);
  if (const int result = SendAndConfirm(wait, frame.Bytes(), IsdnEvent::kChecksumInfSent, IsdnEvent::kChecksumAnswer,
                                        {"ERROR : CAPI Timeout while sending CHECKSUM_INF\n", kCapiTimeout,
                                         "ERROR : Disconnection while sending CHECKSUM_INF\n", kLineLostChecking});
      result != 0) {
    return result;
  }
  switch (const int waited = WaitIsdnEvent(wait, IsdnEvent::kChecksumAnswer)) {
    case kIsdnAckArrived:
      return 0;
    case kIsdnNackArrived:
      IsdnProtocolText(wait, "ERROR : Received CHECKSUM_NACK\n");
      return kChecksumRefused;
    default:
      return Failed(wait, waited,
                    {"ERROR : No reponse for CHECKSUM_INF\n", kNoChecksumAnswer,
                     "ERROR : Disconnection while waiting for CHECKSUM_ACK OR NACK\n", kLineLostChecking});
  }
}

int IsdnVerify(IsdnWaitState& wait, const IsdnChecksumTable& table) {
  AddStatusLine("\r\n  Now, checking out ROM checksum .. ");
  const int result = IsdnSendChecksumInf(wait, table, kIsdnImageChecksumIndex);
  if (result == 0) {
    AddStatusLine("   -- Checksum Okay .. ");
  } else if (result == kChecksumRefused) {
    AddStatusLine("   -- Checksum is not Okay .. ");
    AddStatusLine("   -- Restart transmission .. ");
  }
  return result;
}

int IsdnRestart(IsdnWaitState& wait) {
  const MaintenanceFrame frame = BuildRestartReq(SERVICE_SW_UPGRADE);
  wait.g_nExpectedRestartCode = CHECKSUM_TARGET_BOOT_ROM;
  if (const int result = SendAndConfirm(wait, frame.Bytes(), IsdnEvent::kRestartReqSent, IsdnEvent::kRestartAck,
                                        {"ERROR : CAPI Timeout while sending RESTART_REQ\n", kCapiTimeout,
                                         "ERROR : Disconnection while sending RESTART_REQ\n", kLineLostRestarting});
      result != 0) {
    return result;
  }
  const int waited = WaitIsdnEvent(wait, IsdnEvent::kRestartAck);
  if (waited == kIsdnEventArrived) return 0;
  return Failed(wait, waited,
                {NoAnswerText("RESTART_ACK"), kNoRestartAck, "ERROR : Disconnection while waiting for RESTART_ACK\n",
                 kLineLostRestarting});
}

int IsdnFlashUp(IsdnWaitState& wait) {
  SetStatusName("FLASH_UPDATE");
  const MaintenanceFrame frame = BuildFlashUpReq(SERVICE_SW_UPGRADE);
  // The wait for this frame's confirmation ends after one look at CAPI: only a lost line fails it.
  if (const int result = SendAndConfirm(wait, frame.Bytes(), IsdnEvent::kFlashUpReqSent, IsdnEvent::kFlashUpAck,
                                        {"", 0, "ERROR : Disconection while sending FLASH_UP_REQ\n",
                                         kLineLostNegotiating});
      result != 0) {
    return result;
  }
  const int waited = WaitIsdnEvent(wait, IsdnEvent::kFlashUpAck);
  if (waited == kIsdnEventArrived) return 0;
  return Failed(wait, waited,
                {NoAnswerText("FLASH_UP_ACK"), kNoAnswer, "ERROR : Disconnection while waiting for FLASH_UP_ACK\n",
                 kLineLostNegotiating});
}

}  // namespace isdn_upgrade
