// The vendor USB library as the programs call it: the eight operations it exports, with the
// argument order and results the callers rely on. The library is loaded at run time (its file
// name is the "USB"/"Library" setting); the simulated library of the tests includes this header,
// so the two sides cannot drift apart.
//
// On Linux the contract is:
//   - a device handle is an int; a negative one means no device;
//   - reads return the bytes of what the device delivered, at most the length asked, 0 when
//     nothing came within the library's own short wait, negative on failure (a removed device);
//   - writes return the bytes written; only the whole length is success;
//   - the "window" to notify is a file descriptor: on removal the library writes one byte to it,
//     and it may do so from a thread of its own;
//   - threads: while a ZMODEM transfer runs, one thread of the program reads the device (the
//     program's read: ReadWithSetupPacket in dbferry, Read in swlift) while another thread writes
//     to it (WriteWithSetupPacket) on the same handle, so a read and a write on one handle must be
//     allowed at the same time (the device's in and out pipes are separate). Otherwise the program
//     makes one call at a time on a handle, and none after CloseDevice.
#pragma once

#include <array>
#include <string_view>

extern "C" {
using ToveBrixOpenDevice = int();
using ToveBrixCloseDevice = int(int handle);
// setup: the same buffer as buffer, as the callers have always passed it.
using ToveBrixReadWithSetupPacket = int(int handle, unsigned char* buffer, int length, unsigned char* setup);
using ToveBrixRead = int(int handle, unsigned char* buffer, int length);
using ToveBrixWriteWithSetupPacket = int(int handle, unsigned char* buffer, int length);
using ToveBrixWrite = int(int handle, unsigned char* buffer, int length);
// Announces the next packet: request type, request, the packet's length, value, the packet's first
// byte as index, and a last value (the callers pass 0x43, 0x13, n, 0, 0x02, 0).
using ToveBrixSendSetupPacket = unsigned int(int handle, unsigned char request_type, unsigned char request,
                                             unsigned short length, unsigned short value, unsigned short index,
                                             unsigned short extra);
using ToveBrixRegisterNotification = int(int handle, long notify_fd);
}

// The exported names, in the order above.
inline constexpr std::array<std::string_view, 8> kToveBrixOperations{
    "hOpenDevice", "CloseDevice", "ReadWithSetupPacket", "Read",
    "WriteWithSetupPacket", "Write", "dwSendSetupPacket", "RegisterNotificationWindowHandle",
};
