// The database session over TCP: start the socket thread, connect to the exchange (port 5002 of
// the address the user gave), negotiate, then for each block of the DB range announce it and move
// it (ZMODEM over the session connection, or FAST over a data connection of its own), end the
// service, disconnect and end the socket thread. Runs on the session worker thread.
#pragma once

class SessionHost;

// Always 1: the outcome reaches the user through the data-success flag and the status lines.
int RunTcpSession(SessionHost& host);
