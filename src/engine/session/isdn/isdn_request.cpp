#include "engine/session/isdn/isdn_request.h"

#include <string>

#include "engine/session/isdn/isdn_wait.h"
#include "platform/program_variant.h"

namespace isdn_session {
namespace {

// The no-answer text with the exchange's name in place of its "%s".
std::string NoAnswerText(std::string_view text) {
  std::string out(text);
  if (const std::size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, IsdnExchangeName());
  return out;
}

}  // namespace

std::string_view IsdnExchangeName() { return platform::Variant().isdn_exchange_name; }

int IsdnRequest(IsdnWaitState& wait, std::span<const std::uint8_t> frame, IsdnEvent sent, IsdnEvent answer,
                const IsdnRequestForm& form, bool* handed_over) {
  const bool put = SendIsdnFrame(wait, frame, answer) == 0;
  if (handed_over != nullptr) *handed_over = put;
  const int sending = WaitIsdnEvent(wait, sent);
  if (sending == kIsdnLineLost) {
    IsdnProtocolText(wait, form.lost_sending);
    return form.line_lost_code;
  }
  if (sending != kIsdnEventArrived) {
    IsdnProtocolText(wait, form.capi_timeout);
    return kIsdnCapiTimeout;
  }
  switch (WaitIsdnEvent(wait, answer)) {
    case kIsdnLineLost:
      IsdnProtocolText(wait, form.lost_waiting);
      return form.line_lost_code;
    case ERROR_TIMEOUT_RESP:
      IsdnProtocolText(wait, NoAnswerText(form.no_answer));
      return form.no_answer_code;
    case kIsdnNackArrived:
      IsdnProtocolText(wait, form.refused);
      return form.refused_code;
    default:
      return 0;
  }
}

}  // namespace isdn_session
