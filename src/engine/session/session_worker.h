// The session worker: one thread per press of Start. It prepares the shared buffers, waits for the
// progress dialog to open the start gate, runs the session of the chosen link, stores its result
// and tells the host that the session has finished.
#pragma once

#include <array>

class SessionHost;

// The session of each connection type (0 ISDN, 1 TCP, 2 serial, 3 modem, 4 USB); a missing entry
// runs nothing and ends at once as a failure.
using SessionEntry = int (*)(SessionHost& host);
using SessionEntries = std::array<SessionEntry, 5>;

// dbferry's sessions.
[[nodiscard]] const SessionEntries& DatabaseSessions();
// swlift's sessions. The modem call runs the serial session; ISDN has none yet.
[[nodiscard]] const SessionEntries& UpgradeSessions();

// The thread routine. Returns 0.
int SessionThreadProc(SessionHost& host, const SessionEntries& sessions);
