// The ISDN sessions' one way of asking the exchange something: the request frame sent, CAPI's
// confirmation awaited, then the answer, and the two waits turned into the session's result code
// with the step's own protocol-file texts. Every request step of both programs (the negotiation's,
// the block announcement, the checksum check, the restart, the flash-up) is a form of this.
//
// Threads: the session worker only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/session/isdn/isdn_events.h"
#include "engine/session/isdn/isdn_program_status.h"

struct IsdnWaitState;

namespace isdn_session {

// How a request step's failures read, and the code each gives.
struct IsdnRequestForm {
  std::string_view capi_timeout;  // CAPI did not take the frame (kIsdnCapiTimeout)
  std::string_view lost_sending;  // the line lost while CAPI had the frame
  std::string_view lost_waiting;  // the line lost while the answer was awaited
  std::string_view no_answer;     // the answer did not come; "%s" stands for the exchange's name
  int no_answer_code = kIsdnNoInformation;
  int line_lost_code = kIsdnLineLostNegotiating;
  // The refusal of an answer with two forms (empty text: the answer has one form).
  std::string_view refused = {};
  int refused_code = 0;
};

// Sends the frame, waits for CAPI to take it, then for the answer event: 0 when the answer (its
// accepting form) came, else the form's code after its text. handed_over, where given, tells
// whether the frame went out to CAPI (its DATA_B3_REQ was put), whatever followed.
[[nodiscard]] int IsdnRequest(IsdnWaitState& wait, std::span<const std::uint8_t> frame, IsdnEvent sent,
                              IsdnEvent answer, const IsdnRequestForm& form, bool* handed_over = nullptr);

// The exchange's name as the running program's no-answer texts give it.
[[nodiscard]] std::string_view IsdnExchangeName();

}  // namespace isdn_session
