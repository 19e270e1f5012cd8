// The upgrade sessions of the links: ISDN, the serial cable and the modem call, TCP, and USB. Each
// runs one session, once per press of Start, on the session worker thread. The upgrade reports by
// the data-success flag (see upgrade_session.h and isdn_upgrade_states.h): the serial, modem, TCP
// and USB sessions return 0; the ISDN session also returns the code of its failure, which the
// result page names, as dbferry's ISDN session does.
#pragma once

class SessionHost;

namespace upgrade {

[[nodiscard]] int RunIsdnSession(SessionHost& host);
[[nodiscard]] int RunSerialSession(SessionHost& host);
[[nodiscard]] int RunTcpSession(SessionHost& host);
[[nodiscard]] int RunUsbSession(SessionHost& host);

}  // namespace upgrade
