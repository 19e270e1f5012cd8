// The settings every transfer test of ours starts from: a serial link of system type 0 at the
// fastest speed index (no pause after sub-packets, 1 KiB sub-packets), the line read directly.
#pragma once

#include "engine/session/session_state.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"

inline void UseSerialTransferSettings(platform::MemoryProfileStore& profile) {
  platform::InstallProfile(&profile);
  profile.Write(settings::kSystemType, 0);
  profile.Write(settings::kConnectionType, settings::kConnectionSerial);
  g_nBaudIndex = 6;
  g_bUseRecvQueue = false;
}
