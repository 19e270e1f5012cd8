// The modem call's state. While a call is up, the modem link publishes the call's tty descriptor
// in g_hModemComm (-1 while no call is connected); the serial port then works on a duplicate of it
// instead of opening a device. g_bModemConnected is true while the call is connected: a serial
// line on a modem call is down once it turns false.
#pragma once

#include <atomic>

inline std::atomic<int> g_hModemComm{-1};
inline std::atomic<bool> g_bModemConnected{false};
