// Whether the USB device of the running session was removed. Cleared when a USB session starts,
// set on the GUI thread when the removal notice arrives (the session host's UsbRemoved), and read
// without a lock by the session's steps and the FAST transfers, which act on it at their next test.
#pragma once

#include <atomic>

inline std::atomic<bool> g_bUsbRemoved{false};
