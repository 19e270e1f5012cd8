// The modem call's state. While a call is up, the modem link publishes the call's tty descriptor
// in g_hModemComm (-1 while no call is connected); the serial port then works on a duplicate of it
// instead of opening a device. g_bModemConnected is true while the call is connected: a serial
// line on a modem call is down once it turns false.
#pragma once

#include <atomic>

inline std::atomic<int> g_hModemComm{-1};
inline std::atomic<bool> g_bModemConnected{false};
// g_bCallAlive is true while a dial can still succeed: the line callback clears it when the call
// is busy, disconnected or refused, or its line closed, and the dial gives up at once.
inline std::atomic<bool> g_bCallAlive{true};
