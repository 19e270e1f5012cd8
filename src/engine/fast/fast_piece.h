// What every FAST transfer does around its data, whatever the link: the counters and displays
// after each piece sent or received, the opening of a receive in the dialog, and the texts that go
// both to the status lines and to the trace. The links' own FAST transfers (TCP, USB) differ only
// in how the bytes travel.
//
// Threads: the transfer thread only (the displays publish to the dialog's timer themselves).
#pragma once

#include <string_view>

#include "platform/clock.h"

class CZmodem;
struct SendForm;

namespace fast {

// A file that cannot be read three times in a row will not be read at all.
inline constexpr int kReadFailuresInARow = 3;
inline constexpr int kFailed = -1;
inline constexpr int kFileWriteFailed = 64;
// The exchange makes ready for the data after it has answered the session's request: the PC lets
// it settle first. After the data the exchange gets time to finish with it.
inline constexpr platform::Millis kOpeningPause{500};
inline constexpr platform::Millis kClosingPause{1000};

void StatusLineAndTrace(std::string_view text);
[[nodiscard]] inline bool HasText(const char* text) { return text != nullptr && *text != '\0'; }

// n bytes of the block went out: the send counters, and the tried bytes (tried) with the rate and
// the time left; the program that shows the bytes transmitted also shows and publishes them.
void CountSentPiece(CZmodem& transfer, const SendForm& form, long n, long tried);

// A receive begins: the file's name and the block's size shown, its range, the phase's status and
// the start line, and the rate counted from now.
void BeginReceive(CZmodem& transfer, std::string_view status, std::string_view start_line);

// n bytes of the block were received and kept.
void CountReceivedPiece(CZmodem& transfer, long n);

}  // namespace fast
