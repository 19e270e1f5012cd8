#include "links/serial/serial_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "links/modem_comm.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/error_text.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "platform/tty.h"

namespace {


// Set-up lines go to the trace file, or in swlift to the status lines.
void SetupLine(const std::string& text) {
  if (platform::Variant().serial_setup_lines_as_status) {
    AddStatusLine(text);
  } else {
    WriteTrace(text);
  }
}

// The system's reason for a failed open, and what the technician can do about the usual ones.
std::string OpenFailureReason(int error, const std::string& setting) {
  const std::string reason = platform::ErrorText(error);
  const std::string device = EscapeOutsideText(setting);  // a path from the settings file
  switch (error) {
    case EACCES:
    case EPERM:
      return reason + " : the user needs read and write access to " + device + " (on Debian: the dialout group)";
    case EBUSY: return reason + " : another program holds " + device;
    case ENOENT: return reason + " : the device " + device + " does not exist";
    case ENOTTY: return reason + " : " + device + " is not a serial port";
    default: return reason;
  }
}

bool IsModemLink() { return platform::Profile().Get(settings::kConnectionType) == settings::kConnectionModem; }

// The modem call's descriptor, duplicated so that the port and the call each close their own.
platform::tty::OpenResult BorrowModemHandle() {
  platform::tty::OpenResult result;
  const int call = g_hModemComm.load();
  if (call < 0) {
    result.error = EBADF;
    return result;
  }
  result.fd.Reset(::fcntl(call, F_DUPFD_CLOEXEC, 0));
  if (!result.fd) result.error = errno;
  return result;
}

}  // namespace

CSerialPort::~CSerialPort() { ClosePort(); }

bool CSerialPort::OpenPort(std::string_view port_text, int speed_index) {
  ClosePort();
  const std::string file_name = "COM" + std::string(port_text);
  const bool modem_link = IsModemLink();

  platform::tty::OpenResult opened;
  std::string device = file_name;
  if (modem_link) {
    opened = BorrowModemHandle();
  } else {
    AddStatusLineF(".(%s, %d)", file_name.c_str(), speed_index);
    int port_number = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port_number);
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port_number < 1) {
      opened.error = ENOENT;
    } else {
      device = settings::ComPortDevicePath(platform::Profile(), port_number);
      opened = platform::tty::OpenExclusive(device);
    }
  }
  SetupLine(FormatText("COM handle [%x]", static_cast<unsigned>(opened.fd.Get())));
  if (!opened.fd) {
    AddStatusLineF("Invalid handle (Error Code = %d)", opened.error);
    AddStatusLine(OpenFailureReason(opened.error, device));
    return false;
  }

  m_hComDev = std::move(opened.fd);
  m_bPortOpen = true;
  m_bClaimedExclusive = !modem_link;
  (void)platform::tty::PurgeAll(m_hComDev.Get());

  if (!SetTimeouts()) {
    SetupLine("SetTimeouts ERROR");
    Fail();
    return false;
  }
  if (!SetState(speed_index, modem_link)) {
    SetupLine("SetState Error!");
    Fail();
    return false;
  }
  return true;
}

// Read and write time-outs are kept by ReadPort and WritePort themselves (non-blocking descriptor,
// poll for writes). A device we open is non-blocking already; the modem call's line need not be.
bool CSerialPort::SetTimeouts() { return platform::tty::SetNonBlocking(m_hComDev.Get()); }

bool CSerialPort::SetState(int speed_index, bool keep_speed) {
  WriteTraceF("BaudRate = %d", platform::tty::CurrentSpeed(m_hComDev.Get()));
  int speed = 0;
  if (!keep_speed) {
    if (speed_index < 0 || speed_index >= kBaudRateCount) return false;
    speed = BaudRateTable[speed_index];
  }
  if (!platform::tty::ApplyRaw8N1(m_hComDev.Get(), speed)) return false;
  m_outQueue = platform::tty::OutputQueue(platform::tty::CurrentSpeed(m_hComDev.Get()));
  return true;
}

// A port that failed half-way is closed at once, so that it is not left busy until the program ends.
void CSerialPort::Fail() {
  Release();
  m_bPortOpen = false;
}

void CSerialPort::Release() {
  if (m_bClaimedExclusive) platform::tty::ReleaseExclusive(m_hComDev.Get());
  m_bClaimedExclusive = false;
  m_hComDev.Reset();
}

// The last frame of a session (the service end) is often still on its way when the port closes:
// it is let out before the line is dropped, and only what was received is thrown away.
bool CSerialPort::ClosePort() {
  if (!m_bPortOpen) return true;
  // Output the line will not take (held by flow control) is thrown away, or the close would wait.
  if (!platform::tty::DrainOutput(m_hComDev.Get(), kCloseDrainLimit)) (void)platform::tty::PurgeOutput(m_hComDev.Get());
  (void)platform::tty::PurgeInput(m_hComDev.Get());
  platform::tty::ClearDtr(m_hComDev.Get());
  Release();
  m_bPortOpen = false;
  return true;
}

bool CSerialPort::WritePort(std::span<const std::uint8_t> bytes) {
  if (!m_bPortOpen) return false;
  return platform::tty::WriteAll(m_hComDev.Get(), bytes, m_outQueue) == bytes.size();
}

// The descriptor is non-blocking: one read takes what has arrived, and finds nothing at once when
// nothing has (or when the line has hung up).
int CSerialPort::ReadPort(std::uint8_t* buffer, int most) {
  if (!m_bPortOpen || most <= 0) return 0;
  const long n = platform::tty::ReadAvailable(m_hComDev.Get(), {buffer, static_cast<std::size_t>(most)});
  return n > 0 ? static_cast<int>(n) : 0;
}

bool CSerialPort::PurgeRx() { return m_bPortOpen && platform::tty::PurgeInput(m_hComDev.Get()); }

bool CSerialPort::PurgeTx() {
  if (!m_bPortOpen) return false;
  m_outQueue.Clear();
  return platform::tty::PurgeOutput(m_hComDev.Get());
}

bool CSerialPort::OpenOn(platform::UniqueFd line) {
  ClosePort();
  if (!line || !platform::tty::SetNonBlocking(line.Get())) return false;
  m_hComDev = std::move(line);
  m_bPortOpen = true;
  m_bClaimedExclusive = false;
  m_outQueue = platform::tty::OutputQueue(platform::tty::CurrentSpeed(m_hComDev.Get()));
  return true;
}

int CSerialPort::InputCount() const {
  if (!m_bPortOpen) return 0;
  return std::max(platform::tty::InputCount(m_hComDev.Get()), 0);
}

platform::tty::LineInput CSerialPort::WaitInput(std::chrono::milliseconds timeout) const {
  if (!m_bPortOpen) return platform::tty::LineInput::kQuiet;
  return platform::tty::WaitLineInput(m_hComDev.Get(), timeout);
}

bool CSerialPort::HungUp() const { return m_bPortOpen && platform::tty::LineHungUp(m_hComDev.Get()); }

std::chrono::nanoseconds CSerialPort::OutputDrainTime() const {
  if (!m_bPortOpen) return std::chrono::nanoseconds(0);
  return m_outQueue.TimeToDrain(m_hComDev.Get());
}
