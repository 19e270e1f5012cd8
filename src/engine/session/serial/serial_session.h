// The database session over the serial cable or a connected modem call: open the port, log in to
// the console, negotiate, then for each block of the DB range announce it and move it by ZMODEM,
// end the service and close the port. Runs on the session worker thread.
#pragma once

class SessionHost;

// Always 1: the outcome reaches the user through the data-success flag and the status lines.
int RunSerialSession(SessionHost& host);
