#include "frontend/session_result_texts.h"

#include "platform/program_variant.h"

std::string_view SessionResultText(int code) {
  switch (code) {
    case 4: return "ERROR : CAPI is not installed !";
    case 5: return "ERROR : CAPI version is lower than 2.0 !";
    case 6: return "ERROR : CAPI registration failed !";
    case 7: return "ERROR : Cannot create TRACE file !";
    case 8: return "ERROR : Cannot open binary file !";
    case 9: return "ERROR : Binary file size does not match !";
    case 10: return "ERROR : Cannot create TRACE file !";
    case 11: return "ERROR : Rejecting incoming calls failed !";
    case 12: return "ERROR : Connection Setup failed !";
    case 13: return "ERROR : Negotiation start phase failed !";
    case 14: return "ERROR : Service negotiation phase failed !";
    case 15: return platform::Variant().rejected_text;
    case 16: return "ERROR : Password Incorrect !";
    case 17: return "ERROR : Remote system does not send checksum info !";
    case 18: return "ERROR : Checksum does not match !";
    case 19: return "ERROR : Remote system does not send RESTART_ACK !";
    case 20: return "ERROR : Too many communication errors !";
    case 22: return "ERROR : Cannot receive CONFIRM from CAPI !";
    case 23: return "ERROR : Connection setup failed by time-out !";
    case 24: return "ERROR : Remote system does not respond !";
    case 25: return "ERROR : Invalid program state !";
    case 27: return "ERROR : Connection setup was not successful !\n              Please try again in a few seconds";
    case 28: return "ERROR : Abnormal disconnection during negotiation !\n              Please try again in a few seconds";
    case 29:
      return "ERROR : Abnormal disconnection during checksum verification !\n              Please try again in a few seconds";
    case 30:
      return "ERROR : Abnormal disconnection during restart procedure !\n              Please try again in a few seconds";
    case 31:
      return "ERROR : Abnormal disconnection during data transmission !\n              Please try again in a few seconds";
    default: return {};
  }
}

std::string_view UserAbortText() {
  return platform::Variant().user_abort_text;
}
