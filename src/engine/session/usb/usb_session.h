// The database session over the vendor library's USB device: open the device, log in to the
// console through its wrappers, negotiate (the exchange must announce itself), then for each block
// of the DB range announce it and move it (FAST or ZMODEM over the device), end the service and
// close the device. Runs on the session worker thread.
#pragma once

class SessionHost;

// Always 1: the outcome reaches the user through the data-success flag and the status lines.
int RunUsbSession(SessionHost& host);
