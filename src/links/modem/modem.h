// CModem: the modem link's dial-up data call. Connect places a data call on the modem the user
// chose ("ModemConf"/"Modem") through the telephony service, waits until it is connected and keeps
// a descriptor of the call's tty (m_hComm), published in g_hModemComm for the serial port while
// the call is up; Disconnect withdraws it and hangs up. No descriptor leaves the modem link. LineCallback follows the call on the telephony
// service's thread: it writes the call's states as status lines and keeps g_bModemConnected (the
// call is connected) and g_bCallAlive (the dial can still succeed).
//
// The dial wait is the program's (ProgramVariant): dbferry gives up after 60 s by the clock with
// a "." now and then, swlift after 302 passes of 100 ms with a "." every tenth pass; both on
// protocol time. Between passes the caller's function runs (the Qt front end keeps its window
// painted with it), on the thread that called Connect.
//
// Threads: one thread calls Connect, Disconnect and the rest (the progress dialog's); the flags
// are atomics that any thread reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/telephony/telephony.h"
#include "platform/unique_fd.h"

namespace links {

namespace tel = platform::telephony;

// The API versions a line must agree on.
inline constexpr std::uint32_t kModemLowestApiVersion = 0x10004;
inline constexpr std::uint32_t kModemHighestApiVersion = 0x20001;
// The line-device states after which the call's line is gone.
inline constexpr std::uint32_t kModemLineGoneStates = tel::kDevStateDisconnected | tel::kDevStateOutOfService |
                                                      tel::kDevStateClose | tel::kDevStateReinit |
                                                      tel::kDevStateRemoved;
// How much of a number is dialled.
inline constexpr std::size_t kModemNumberLength = 83;

// The status line after a hang-up that the telephony service refused.
inline constexpr std::string_view kHangUpFailedLine = "The modem call could not be hung up";
// The status line when the service refuses the number itself.
inline constexpr std::string_view kNumberRefusedLine = "The number holds characters a modem cannot dial";

class CModem {
 public:
  using BetweenPasses = std::function<void()>;

  CModem();
  // Releases the call and the descriptor; neither hangs up nor ends the telephony usage.
  ~CModem();
  CModem(const CModem&) = delete;
  CModem& operator=(const CModem&) = delete;

  // Dials number (its first 83 characters); true when the call is connected and m_hComm holds it.
  [[nodiscard]] bool Connect(std::string_view number, BetweenPasses between_passes = {});
  // Hangs up; false when the service refused to (then a status line says so). A second call
  // after a hang-up changes nothing and returns true.
  [[nodiscard]] bool Disconnect();

  // 0 connected; -1 the service failed to start; -2 the call was not made or not connected;
  // -5 no modem is configured.
  [[nodiscard]] int OpenLine();
  // 0, or -1 when the service cannot be used.
  [[nodiscard]] int InitializeLine();
  // The connected call's tty, or no descriptor on any failure.
  [[nodiscard]] platform::UniqueFd MakeDataCall(std::uint32_t device_count, tel::LineId& line, tel::CallId& call);
  // What device can do, with the API version agreed for it; nothing when none was agreed.
  [[nodiscard]] std::optional<tel::LineCaps> GetLineDevCaps(std::uint32_t device, std::uint32_t& version);
  // 0, or -3 when the usage could not be ended (swlift also -1: the call not dropped; -2: the
  // line not closed).
  [[nodiscard]] int CloseLine();

  static int SetConnected(int flag);
  [[nodiscard]] static int IsConnected();

  // The connected call's tty descriptor (-1 for none): the number in g_hModemComm.
  [[nodiscard]] int CommHandle() const { return m_hComm.Get(); }

 private:
  // Waits for the call's outcome as the program's dial wait goes; true when connected.
  [[nodiscard]] bool WaitForCall();

  platform::UniqueFd m_hComm;
  tel::CallId m_hCall = 0;
  std::uint32_t m_dwNumDevs = 0;
  tel::LineId m_hLine = 0;  // 0: no line open
  std::string m_szNumber = "0";
  tel::UsageId m_hLineApp = 0;
  BetweenPasses between_passes_;
};

// The telephony notices of the modem call (on the service's thread).
void LineCallback(const tel::LineMessage& message);

}  // namespace links
