// Where the ISDN session's protocol-file texts go.
#include "engine/session/isdn/isdn_wait_state.h"

#include "links/isdn/capi_protocol.h"

void IsdnProtocolText(const IsdnWaitState& state, std::string_view text) {
  if (state.protocol) {
    state.protocol(text);
  } else {
    isdn::ProtocolPrintf("%.*s", static_cast<int>(text.size()), text.data());
  }
}
