// The upgrade sessions of the links: the serial cable and the modem call, TCP, and USB. Each runs
// one session, once per press of Start, on the session worker thread, and returns 0: the upgrade
// reports by the data-success flag (see upgrade_session.h), not by a result.
#pragma once

class SessionHost;

namespace upgrade {

[[nodiscard]] int RunSerialSession(SessionHost& host);
[[nodiscard]] int RunTcpSession(SessionHost& host);
[[nodiscard]] int RunUsbSession(SessionHost& host);

}  // namespace upgrade
