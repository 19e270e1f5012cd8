#include "engine/session/session_worker.h"

#include "engine/core/session_buffers.h"
#include "engine/host/session_host.h"
#include "engine/session/isdn/isdn_db_session.h"
#include "engine/session/serial/serial_session.h"
#include "engine/session/session_state.h"
#include "engine/session/tcp/tcp_session.h"
#include "engine/session/upgrade/upgrade_links.h"
#include "engine/session/usb/usb_session.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

const SessionEntries& DatabaseSessions() {
  static const SessionEntries sessions{&RunIsdnSession, &RunTcpSession, &RunSerialSession, &RunSerialSession, &RunUsbSession};
  return sessions;
}

const SessionEntries& UpgradeSessions() {
  static const SessionEntries sessions{&upgrade::RunIsdnSession, &upgrade::RunTcpSession, &upgrade::RunSerialSession,
                                       &upgrade::RunSerialSession, &upgrade::RunUsbSession};
  return sessions;
}

int SessionThreadProc(SessionHost& host, const SessionEntries& sessions) {
  const platform::ProfileStore& profile = platform::Profile();
  const platform::ProgramVariant& variant = platform::Variant();
  const int connection_type = profile.Get(settings::kConnectionType);
  if (variant.chooses_up_or_download) g_nUpDownSelect = profile.Get(settings::kUpDownSelect);

  g_SendBuffer.Prepare(variant.send_buffer_size);
  g_RecvBuffer.Prepare(variant.recv_buffer_size);

  (void)g_evSessionStart.Wait();
  g_bFlashUpUnanswered = false;
  g_strFailureReason.Set({});

  if (connection_type >= 0 && connection_type < static_cast<int>(sessions.size()) &&
      sessions[static_cast<std::size_t>(connection_type)] != nullptr) {
    g_nSessionResult = sessions[static_cast<std::size_t>(connection_type)](host);
  } else {
    // No session for this link: nothing was moved, and a success of an earlier session must not
    // be reported for it. The result stays "none ended" (-1).
    g_bDataSuccess = false;
  }
  host.SessionFinished();
  return 0;
}
