#include "engine/session/transfer_inputs.h"

#include <string>

#include "engine/session/session_state.h"
#include "engine/zmodem/thread_common.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "platform/profile_keys.h"
#include "platform/system_kind.h"

void FillTransferInputs(TransferRequest& request, bool sending) {
  const platform::ProfileStore& profile = platform::Profile();
  const std::uint16_t link_code = request.pacing.link_code;
  const SystemKind system = ChosenSystemKind();
  request.pacing = PacingInputs{link_code, system, profile.Get(settings::kBaudRate), g_nBaudIndex};
  request.protocol_text = std::string(ProtocolText(link_code, sending));
  request.by_fast = UsesFastTransfer(link_code, system, g_strVersion.Get());
  request.counters = &g_TransferCounters;
}
