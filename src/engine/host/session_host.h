// SessionHost: the only way the engine reaches a user interface. The progress dialog implements it
// (posting each call to the GUI thread); tests implement it headlessly. All calls come from the
// session worker thread, except Notify and UsbRemoved, which any thread may call.
#pragma once

#include <string_view>

struct TransferRequest;
struct TransferResult;

enum class AskButtons { kOk, kOkCancel };

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // The session has ended and stored its result; the worker thread ends after this call.
  virtual void SessionFinished() = 0;

  // Shows a message box with the program's title while the worker waits for the user. True when
  // the user chose OK.
  virtual bool Ask(std::string_view text, AskButtons buttons) = 0;

  // Runs one data phase (the file-transferring dialog and its transfer) and waits for its end.
  // Fills result and returns its result code; only 0 is success.
  virtual int RunTransfer(const TransferRequest& request, TransferResult& result) = 0;

  // Shows a message box with an OK button and returns at once, without waiting for the user: a
  // transfer thread tells the user something while it goes on. Any thread; never blocks.
  virtual void Notify(std::string_view text) = 0;

  // The USB device of the running session was removed: the host sets the removal flag (the
  // progress dialog on its own thread). Any thread; never blocks.
  virtual void UsbRemoved() = 0;
};
