// The comm handle of a connected modem call. While a call is up, the modem link publishes the
// call's tty descriptor here; the serial port then works on a duplicate of it instead of opening
// a device. -1 while no call is connected.
#pragma once

#include <atomic>

inline std::atomic<int> g_hModemComm{-1};
