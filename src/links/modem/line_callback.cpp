// LineCallback: what each notice of the modem call writes and which flags it sets, as a table.
#include <array>
#include <optional>
#include <string_view>

#include "links/modem/modem.h"
#include "links/modem_comm.h"
#include "logging/status_lines.h"
#include "platform/program_variant.h"

namespace links {

namespace {

enum class Connected { kKeep, kSet, kClear };

struct CallStateRow {
  tel::CallState state;
  std::string_view line;  // "" none
  bool progress;          // a progress state: swlift does not write its line
  Connected connected;
  bool ends_dial;  // clears g_bCallAlive
};

// "disonnected" and "offerring" are the programs' own spelling, which technicians search
// their trace files for.
constexpr std::array<CallStateRow, 10> kCallStates{{
    {tel::CallState::kIdle, "", false, Connected::kClear, false},
    {tel::CallState::kOffering, "The call state : offerring", true, Connected::kKeep, false},
    {tel::CallState::kAccepted, "The call state : accepted", true, Connected::kKeep, false},
    {tel::CallState::kDialtone, "The call state : dialtone", true, Connected::kKeep, false},
    {tel::CallState::kDialing, "The call state : dialing", true, Connected::kKeep, false},
    {tel::CallState::kRingback, "The call state : ringback", true, Connected::kKeep, false},
    {tel::CallState::kBusy, "The line is busy", false, Connected::kKeep, true},
    {tel::CallState::kConnected, "The call is connected", false, Connected::kSet, false},
    {tel::CallState::kProceeding, "The call state : proceeding", true, Connected::kKeep, false},
    {tel::CallState::kDisconnected, "The call is disonnected", false, Connected::kClear, true},
}};

void Apply(std::string_view line, bool progress, Connected connected, bool ends_dial) {
  if (!line.empty() && (!progress || platform::Variant().modem_call_progress_lines)) AddStatusLine(line);
  if (connected == Connected::kSet) g_bModemConnected = true;
  if (connected == Connected::kClear) g_bModemConnected = false;
  if (ends_dial) g_bCallAlive = false;
}

}  // namespace

void LineCallback(const tel::LineMessage& message) {
  switch (message.kind) {
    case tel::LineMessage::Kind::kCallState:
      for (const CallStateRow& row : kCallStates) {
        if (row.state == message.call_state) Apply(row.line, row.progress, row.connected, row.ends_dial);
      }
      return;
    case tel::LineMessage::Kind::kLineClose:
      Apply("The line is closed", false, Connected::kClear, true);
      return;
    case tel::LineMessage::Kind::kLineDevState:
      if ((message.dev_state & kModemLineGoneStates) != 0) Apply("", false, Connected::kClear, false);
      return;
    case tel::LineMessage::Kind::kReply:
      // A refused request (the modem answered ERROR) ends the dial at once: waiting out the
      // dial's minute would only hide the refusal.
      if (message.reply != tel::Status::kOk) Apply("", false, Connected::kClear, true);
      return;
  }
}

}  // namespace links
