// The modem link's dial, hang-up and device questions.
#include "links/modem/modem.h"

#include <chrono>
#include <vector>

#include "links/modem_comm.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"
#include "platform/profile_store.h"
#include "platform/program_variant.h"
#include "platform/telephony/at_telephony.h"

namespace links {

namespace {

// The lowest rate of a data call: any modem's.
constexpr std::uint32_t kMinRate = 110;

// Protocol time since start.
platform::Millis ProtocolSince(std::chrono::steady_clock::time_point start) {
  const auto real = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<platform::Millis>(real * platform::ProtocolSpeedUp());
}

// Sleeps for a protocol duration, or until a notice has changed the dial's outcome.
void WaitForNotice(tel::UsageId usage, platform::Millis protocol) {
  const platform::Deadline end(protocol);
  while (!end.Expired() && !g_bModemConnected && g_bCallAlive) {
    const auto left = std::chrono::duration_cast<platform::Millis>(end.RemainingReal() * platform::ProtocolSpeedUp());
    (void)tel::Telephony().WaitForMessage(usage, std::max(left, platform::Millis(1)));
  }
}

}  // namespace

CModem::CModem() {
  g_bModemConnected = false;
  g_bCallAlive = true;
  // What goes to and comes from the modem belongs in the trace file.
  tel::SetAtTrace([](std::string_view line) { WriteTraceF("Modem %s", EscapeOutsideText(line).c_str()); });
}

CModem::~CModem() {
  tel::SetAtTrace({});
  if (m_hCall != 0) (void)tel::Telephony().DeallocateCall(m_hCall);
}

bool CModem::Connect(std::string_view number, BetweenPasses between_passes) {
  m_szNumber = std::string(number.substr(0, kModemNumberLength));
  between_passes_ = std::move(between_passes);
  const bool connected = OpenLine() == 0;
  between_passes_ = nullptr;
  // The serial port finds the call's tty here (it works on a duplicate of its own).
  if (connected) g_hModemComm = m_hComm.Get();
  return connected;
}

bool CModem::Disconnect() { return CloseLine() == 0; }

int CModem::OpenLine() {
  if (platform::Profile().Get(settings::kModem) == -1) return -5;
  if (const int initialised = InitializeLine(); initialised != 0) return initialised;
  m_hComm = MakeDataCall(m_dwNumDevs, m_hLine, m_hCall);
  if (!m_hComm) return -2;
  if (m_hLine != 0) {
    std::uint32_t states = 0;
    if (tel::Telephony().GetStatusMessages(m_hLine, states) == tel::Status::kOk) {
      (void)tel::Telephony().SetStatusMessages(m_hLine, states | kModemLineGoneStates);
    }
  }
  return 0;
}

int CModem::InitializeLine() {
  const tel::Status status = tel::Telephony().Initialize(LineCallback, m_hLineApp, m_dwNumDevs);
  if (status == tel::Status::kOk || status == tel::Status::kReinit) return 0;
  if (m_hLineApp != 0) (void)tel::Telephony().Shutdown(m_hLineApp);
  m_hLineApp = 0;
  return -1;
}

std::optional<tel::LineCaps> CModem::GetLineDevCaps(std::uint32_t device, std::uint32_t& version) {
  tel::TelephonyService& service = tel::Telephony();
  if (service.NegotiateApiVersion(m_hLineApp, device, kModemLowestApiVersion, kModemHighestApiVersion, version) !=
      tel::Status::kOk) {
    return std::nullopt;
  }
  tel::LineCaps caps;
  if (service.GetDevCaps(m_hLineApp, device, version, caps) != tel::Status::kOk) return std::nullopt;
  return caps;
}

platform::UniqueFd CModem::MakeDataCall(std::uint32_t device_count, tel::LineId& line, tel::CallId& call) {
  if (device_count == 0) return {};
  // Every data modem's agreed version; the chosen line opens with its own.
  std::vector<std::optional<std::uint32_t>> versions(device_count);
  int data_modems = 0;
  for (std::uint32_t device = 0; device < device_count; ++device) {
    std::uint32_t version = 0;
    const std::optional<tel::LineCaps> caps = GetLineDevCaps(device, version);
    if (!caps) continue;
    versions[device] = version;
    if ((caps->media_modes & tel::kMediaModeDataModem) != 0) ++data_modems;
  }
  if (data_modems == 0) return {};
  const int chosen = platform::Profile().Get(settings::kModem);
  if (chosen < 0 || static_cast<std::uint32_t>(chosen) >= device_count || !versions[chosen]) return {};

  tel::TelephonyService& service = tel::Telephony();
  if (service.Open(m_hLineApp, static_cast<std::uint32_t>(chosen), *versions[chosen], tel::kMediaModeDataModem,
                   line) != tel::Status::kOk) {
    line = 0;
    return {};
  }
  const tel::CallParams params{kMinRate, platform::Variant().modem_max_rate, tel::kMediaModeDataModem};
  std::uint32_t request = 0;
  // Raised before the request: the call's notices come on the service's thread, and one that
  // ends the call (a line busy at once) may be handled before MakeCall has returned.
  g_bCallAlive = true;
  const tel::Status made = service.MakeCall(line, m_szNumber, params, call, request);
  if (made != tel::Status::kOk) {
    call = 0;
    if (made == tel::Status::kInvalidDialString) AddStatusLine(kNumberRefusedLine);
    return {};
  }
  if (!WaitForCall()) return {};
  platform::UniqueFd comm;
  if (service.GetCommHandle(call, comm) != tel::Status::kOk) return {};
  return comm;
}

bool CModem::WaitForCall() {
  const platform::ProgramVariant& variant = platform::Variant();
  const auto start = std::chrono::steady_clock::now();
  long last_dot = 0;
  int passes = 0;
  while (!g_bModemConnected) {
    if (!g_bCallAlive) return false;
    if (variant.modem_dial_pass_pause.count() > 0) WaitForNotice(m_hLineApp, variant.modem_dial_pass_pause);
    if (variant.modem_dial_passes > 0) {
      if (passes > variant.modem_dial_passes) {
        g_bCallAlive = false;
        return false;
      }
      ++passes;
      if (variant.modem_dial_dot_passes > 0 && passes % variant.modem_dial_dot_passes == 0) AddStatusLine(".");
    }
    if (variant.modem_dial_seconds > 0) {
      const platform::Millis since = ProtocolSince(start);
      const long seconds = static_cast<long>(since.count() / 1000);
      if (seconds > variant.modem_dial_seconds) {
        g_bCallAlive = false;
        return false;
      }
      if (seconds - last_dot > variant.modem_dial_dot_seconds) {
        last_dot = seconds;
        AddStatusLine(".");
      }
      // At most until the next whole second, so the dots and the limit hold when nothing comes.
      (void)tel::Telephony().WaitForMessage(m_hLineApp, platform::Millis(1000 - since.count() % 1000));
    }
    if (between_passes_) between_passes_();
  }
  return g_bCallAlive;
}

int CModem::CloseLine() {
  // The number is withdrawn before the descriptor behind it is closed, so nobody takes up a number
  // the system may hand out again.
  g_hModemComm = -1;
  g_bModemConnected = false;
  g_bCallAlive = false;
  tel::TelephonyService& service = tel::Telephony();
  int code = 0;
  if (platform::Variant().modem_drops_before_shutdown) {
    if (m_hCall != 0 && service.Drop(m_hCall) != tel::Status::kOk) code = -1;
    if (m_hLine != 0) {
      if (service.Close(m_hLine) == tel::Status::kOk) {
        m_hLine = 0;
        m_hCall = 0;  // the line took its call with it
      } else {
        code = -2;
      }
    }
  }
  if (m_hLineApp != 0) {
    if (service.Shutdown(m_hLineApp) != tel::Status::kOk) {
      // The usage stays for another try; the call is not shown as connected all the same.
      AddStatusLine(kHangUpFailedLine);
      return -3;
    }
    m_hLineApp = 0;
  }
  // The usage's end took its line and call with it.
  m_hLine = 0;
  m_hCall = 0;
  m_hComm.Reset();
  if (code != 0) AddStatusLine(kHangUpFailedLine);
  return code;
}

int CModem::SetConnected(int flag) {
  g_bModemConnected = flag != 0;
  return g_bModemConnected ? 1 : 0;
}

int CModem::IsConnected() { return g_bModemConnected ? 1 : 0; }

}  // namespace links
