// The settings every transfer test of ours starts from: a serial link of system type 0 at the
// fastest speed index (no pause after sub-packets, 1 KiB sub-packets). A request is filled from
// them as a serial session fills it.
#pragma once

#include "engine/session/session_state.h"
#include "engine/session/transfer_inputs.h"
#include "links/serial/serial_line.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"

inline void UseSerialTransferSettings(platform::MemoryProfileStore& profile) {
  platform::InstallProfile(&profile);
  profile.Write(settings::kSystemType, 0);
  profile.Write(settings::kConnectionType, settings::kConnectionSerial);
  g_nBaudIndex = 6;
}

// A request for a transfer on our serial line, filled as a serial session fills it.
inline TransferRequest RequestOn(SerialLine& line, TransferDirection direction, std::uint16_t link_code = LINK_SERIAL) {
  TransferRequest request;
  request.direction = direction;
  request.pacing.link_code = link_code;
  request.link = &line.DataLink();
  FillTransferInputs(request, direction == TransferDirection::kSend);
  return request;
}
