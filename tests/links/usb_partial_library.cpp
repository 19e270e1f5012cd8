// A vendor USB library that lacks one operation, for the loader's tests: built once per operation
// with USB_LEAVE_OUT set to that operation's place in the list (0 to 7), and once complete (8).
// Nothing here is ever called.
#include "links/usb/tove_brix_abi.h"

#ifndef USB_LEAVE_OUT
#error "USB_LEAVE_OUT names the operation to leave out"
#endif

extern "C" {
#if USB_LEAVE_OUT != 0
__attribute__((visibility("default"))) int hOpenDevice() { return -1; }
#endif
#if USB_LEAVE_OUT != 1
__attribute__((visibility("default"))) int CloseDevice(int) { return 0; }
#endif
#if USB_LEAVE_OUT != 2
__attribute__((visibility("default"))) int ReadWithSetupPacket(int, unsigned char*, int, unsigned char*) { return -1; }
#endif
#if USB_LEAVE_OUT != 3
__attribute__((visibility("default"))) int Read(int, unsigned char*, int) { return -1; }
#endif
#if USB_LEAVE_OUT != 4
__attribute__((visibility("default"))) int WriteWithSetupPacket(int, unsigned char*, int) { return -1; }
#endif
#if USB_LEAVE_OUT != 5
__attribute__((visibility("default"))) int Write(int, unsigned char*, int) { return -1; }
#endif
#if USB_LEAVE_OUT != 6
__attribute__((visibility("default"))) unsigned int dwSendSetupPacket(int, unsigned char, unsigned char,
                                                                      unsigned short, unsigned short,
                                                                      unsigned short, unsigned short) {
  return 0;
}
#endif
#if USB_LEAVE_OUT != 7
__attribute__((visibility("default"))) int RegisterNotificationWindowHandle(int, long) { return 0; }
#endif
}
