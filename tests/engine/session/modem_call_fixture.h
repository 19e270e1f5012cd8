// A dialled call for the session tests: the AT-command telephony service (one of the test's own,
// installed for the call's life) over a simulated modem whose far end is the simulated exchange,
// the modem as line 0 of the modem list and the chosen one, and CModem dialling and hanging up as
// the progress dialog does at Start and at the end of a session.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/modem/modem.h"
#include "links/modem_comm.h"
#include "logging/status_lines.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/telephony/at_telephony.h"
#include "platform/telephony/modem_lines.h"
#include "sim/sim_modem.h"

namespace harness {

class DialledCall {
 public:
  DialledCall(platform::MemoryProfileStore& profile, sim::ModemScript script) : modem_(std::move(script)) {
    platform::telephony::InstallTelephony(&service_);
    (void)platform::telephony::WriteModemLine(profile, 0, {"Simulated modem", modem_.SlavePath(), "ATZ"});
    profile.Write(settings::kModem, 0);
  }
  ~DialledCall() {
    HangUp();
    platform::telephony::InstallTelephony(nullptr);
  }
  DialledCall(const DialledCall&) = delete;
  DialledCall& operator=(const DialledCall&) = delete;

  // Start's dial and the status lines around it (the modem link publishes the call's tty).
  bool Dial(const std::string& number) {
    AddStatusLine("Connecting via MODEM");
    if (link_.Connect(number)) {
      AddStatusLine("Connecting via MODEM...SUCCESS");
      return true;
    }
    (void)link_.Disconnect();
    AddStatusLine("Connecting via MODEM...FAIL");
    return false;
  }
  // The end of the session: the hang-up.
  void HangUp() {
    (void)link_.Disconnect();
  }

  [[nodiscard]] sim::SimulatedModem& Modem() { return modem_; }

 private:
  platform::telephony::AtTelephony service_;
  sim::SimulatedModem modem_;
  links::CModem link_;
};

// The line callback writes the carrier's loss on the telephony service's thread, while the session
// may already be failing its data phase on a read of the hung-up line: where the line falls among
// the session's is timing. It must be there once; the transcript is compared without it.
inline std::vector<std::string> WithoutTheCarriersLoss(std::vector<std::string> lines) {
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "The call is disonnected"), 1);
  std::erase(lines, "The call is disonnected");
  return lines;
}

}  // namespace harness
