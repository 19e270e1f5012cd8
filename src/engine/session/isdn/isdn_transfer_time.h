// The ISDN session's transfer clock texts: the start banner of each data phase and the total
// transferring time at the end, as the protocol file shows them, in the running program's words
// (dbferry's "Up/Down Start time", swlift's "Upgrade Start time", ...).
//
// Threads: the text functions any thread; a clock belongs to the session worker.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace isdn_session {

// The banner at a data phase's start; date_text is the C library's date text (with its line end).
[[nodiscard]] std::string TransferStartText(std::string_view date_text);

// The end texts: the current time and the elapsed time in hours, minutes and seconds (units
// above the largest non-zero one left out; none of them for zero seconds).
[[nodiscard]] std::string TransferTimeText(double seconds, std::string_view now_date_text);

// The transfer clock: started by each data phase, so it measures from the start of the last
// block's phase; reported once at the session's end.
class IsdnTransferClock {
 public:
  // StartTransferClock: notes the time and returns the start banner.
  [[nodiscard]] std::string Start();
  // ReportTransferTime: the end texts, empty when no phase started the clock.
  [[nodiscard]] std::string Report() const;

 private:
  bool started_ = false;
  std::time_t start_ = 0;
};

}  // namespace isdn_session
