// The ISDN session's transfer clock texts: the start banner of each data phase and the total
// transferring time at the end, as the protocol file shows them.
//
// Threads: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace isdn_session {

// The banner at a data phase's start; date_text is the C library's date text (with its line end).
[[nodiscard]] std::string TransferStartText(std::string_view date_text);

// The end texts: the current time and the elapsed time in hours, minutes and seconds (units
// above the largest non-zero one left out; none of them for zero seconds).
[[nodiscard]] std::string TransferTimeText(double seconds, std::string_view now_date_text);

}  // namespace isdn_session
