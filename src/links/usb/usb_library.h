// The vendor USB library as loaded at run time: its eight operations as one table, looked up by
// the file name the "USB"/"Library" setting gives (a bare name is searched by the system loader,
// a path is a path). A library that lacks one operation is no library: every operation is looked
// up at the load, so a broken installation fails at the open and never in the middle of a session.
//
// A library once loaded stays loaded for the rest of the process. The vendor's library runs
// threads of its own (its removal detection), which must never find their code unmapped; and a
// device handle kept open from an earlier session is closed through the library that opened it.
//
// Threads: LoadUsbLibrary may be called from any thread; the tables it hands out live for the
// process and never change.
#pragma once

#include <string>

#include "links/usb/tove_brix_abi.h"

struct UsbLibrary {
  ToveBrixOpenDevice* hOpenDevice = nullptr;
  ToveBrixCloseDevice* CloseDevice = nullptr;
  ToveBrixReadWithSetupPacket* ReadWithSetupPacket = nullptr;
  ToveBrixRead* Read = nullptr;
  ToveBrixWriteWithSetupPacket* WriteWithSetupPacket = nullptr;
  ToveBrixWrite* Write = nullptr;
  ToveBrixSendSetupPacket* dwSendSetupPacket = nullptr;
  ToveBrixRegisterNotification* RegisterNotificationWindowHandle = nullptr;
};

struct UsbLibraryLoad {
  // The loaded table (it lives for the process); null when the library could not be used.
  const UsbLibrary* library = nullptr;
  // Why not, as the trace line says it: "USB library not loaded : <the loader's message>" or
  // "USB library has no <operation> : <the loader's message>".
  std::string reason;
};

// Loads the library by the setting's text as it stands and looks up all eight operations. A name
// loaded before gives the same table again.
[[nodiscard]] UsbLibraryLoad LoadUsbLibrary(const std::string& name);

// For unit tests: while one lives, every load gives a table of the test's own functions, whatever
// the name, and loads nothing. The table is kept for the process like a loaded library's, so a
// device left open by one test is still closed through valid functions by the next.
class ScopedUsbLibraryForTests {
 public:
  explicit ScopedUsbLibraryForTests(const UsbLibrary& table);
  ~ScopedUsbLibraryForTests();
  ScopedUsbLibraryForTests(const ScopedUsbLibraryForTests&) = delete;
  ScopedUsbLibraryForTests& operator=(const ScopedUsbLibraryForTests&) = delete;

 private:
  const UsbLibrary* previous_;
};
