#include "engine/session/upgrade/isdn_upgrade_steps.h"

#include "engine/session/isdn/isdn_request.h"
#include "engine/session/isdn/isdn_wait.h"
#include "engine/session/upgrade/flash_up_unanswered.h"
#include "engine/session/upgrade/isdn_upgrade_states.h"
#include "logging/status_lines.h"

namespace isdn_upgrade {

using isdn_session::IsdnRequest;
using isdn_session::IsdnRequestForm;

int IsdnSendChecksumInf(IsdnWaitState& wait, const IsdnChecksumTable& table, std::size_t index) {
  SetStatusName("CHECKSUM_INF");
  static constexpr IsdnRequestForm kForm{
      .capi_timeout = "ERROR : CAPI Timeout while sending CHECKSUM_INF\n",
      .lost_sending = "ERROR : Disconnection while sending CHECKSUM_INF\n",
      .lost_waiting = "ERROR : Disconnection while waiting for CHECKSUM_ACK OR NACK\n",
      .no_answer = "ERROR : No reponse for CHECKSUM_INF\n",
      .no_answer_code = kNoChecksumAnswer,
      .line_lost_code = kLineLostChecking,
      .refused = "ERROR : Received CHECKSUM_NACK\n",
      .refused_code = kChecksumRefused};
  const MaintenanceFrame frame = BuildIsdnChecksumInf(table, index);
  wait.g_nExpectedChecksumId = static_cast<std::uint8_t>(CHECKSUM_TARGET_BOOT_ROM + index);
  return IsdnRequest(wait, frame.Bytes(), IsdnEvent::kChecksumInfSent, IsdnEvent::kChecksumAnswer, kForm);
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
  static constexpr IsdnRequestForm kForm{
      .capi_timeout = "ERROR : CAPI Timeout while sending RESTART_REQ\n",
      .lost_sending = "ERROR : Disconnection while sending RESTART_REQ\n",
      .lost_waiting = "ERROR : Disconnection while waiting for RESTART_ACK\n",
      .no_answer = "ERROR : No RESTART_ACK from %s\n",
      .no_answer_code = kNoRestartAck,
      .line_lost_code = kLineLostRestarting};
  const MaintenanceFrame frame = BuildRestartReq(SERVICE_SW_UPGRADE);
  wait.g_nExpectedRestartCode = CHECKSUM_TARGET_BOOT_ROM;
  return IsdnRequest(wait, frame.Bytes(), IsdnEvent::kRestartReqSent, IsdnEvent::kRestartAck, kForm);
}

int IsdnFlashUp(IsdnWaitState& wait) {
  SetStatusName("FLASH_UPDATE");
  // The wait for this frame's confirmation ends after one look at CAPI: only a lost line fails it.
  static constexpr IsdnRequestForm kForm{
      .capi_timeout = {},
      .lost_sending = "ERROR : Disconection while sending FLASH_UP_REQ\n",
      .lost_waiting = "ERROR : Disconnection while waiting for FLASH_UP_ACK\n",
      .no_answer = "ERROR : No FLASH_UP_ACK from %s\n",
      .no_answer_code = kNoAnswer,
      .line_lost_code = kLineLostNegotiating};
  const MaintenanceFrame frame = BuildFlashUpReq(SERVICE_SW_UPGRADE);
  bool handed_over = false;
  const int result = IsdnRequest(wait, frame.Bytes(), IsdnEvent::kFlashUpReqSent, IsdnEvent::kFlashUpAck, kForm,
                                 &handed_over);
  if (result != 0 && handed_over) ReportFlashUpUnanswered();
  return result;
}

}  // namespace isdn_upgrade
