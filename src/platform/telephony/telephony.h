// Telephony: the call layer under the modem link and the modem dialog.
//
// A "line" is one data modem the settings name (see modem_lines.h): line devices are numbered
// 0, 1, ... in the order of the settings. A program takes a usage of the service (Initialize),
// asks each line what it can do (NegotiateApiVersion, GetDevCaps), opens the line it dials on,
// makes a data call on it and, once the call is connected, takes the call's tty as a descriptor of
// its own (GetCommHandle: a duplicate, so the serial port and the call each close their own).
//
// The call's progress comes back as notices (LineMessage) to the usage's callback: dialling, the
// modem's result codes (CONNECT, BUSY, NO CARRIER, NO DIALTONE, NO ANSWER, ERROR) and the loss of
// the carrier while the call is up. Notices are delivered on the service's own thread, one at a
// time and in order; WaitForMessage lets a dialling loop sleep until the next one has been handled.
//
// The real service speaks Hayes AT commands to the modems (at_telephony.h); tests install a
// scripted one. Threads: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace platform::telephony {

// The media mode of data-modem calls: the only kind the programs place.
inline constexpr std::uint32_t kMediaModeDataModem = 0x10;

// Line-device states a usage can ask to be told of (SetStatusMessages): the call's line went away.
inline constexpr std::uint32_t kDevStateDisconnected = 0x0000'0008;
inline constexpr std::uint32_t kDevStateOutOfService = 0x0000'0080;
inline constexpr std::uint32_t kDevStateClose = 0x0000'0400;
inline constexpr std::uint32_t kDevStateReinit = 0x0004'0000;
inline constexpr std::uint32_t kDevStateRemoved = 0x0100'0000;

enum class Status : std::int32_t {
  kOk = 0,
  kReinit,                  // initialised, but the line list changed meanwhile: usable as kOk
  kNoService,               // the service cannot be reached at all
  kBadDeviceId,             // no line device with that number
  kIncompatibleApiVersion,  // the line agrees on no version in the range asked for
  kInvalidHandle,           // no such usage, line or call
  kInvalidDialString,       // the number holds characters a modem does not dial
  kResourceUnavailable,     // the line is in use or its tty cannot be opened
  kCallUnavailable,         // the call is not connected (GetCommHandle) or already gone
  kOperationFailed,         // the modem refused or did not answer
};

enum class CallState {
  kIdle,
  kOffering,
  kAccepted,
  kDialtone,
  kDialing,
  kRingback,
  kBusy,
  kConnected,
  kProceeding,
  kDisconnected,
  kOther,
};

struct LineMessage {
  enum class Kind {
    kCallState,     // call_state holds the call's new state
    kLineClose,     // the line was closed under the usage (the modem went away)
    kLineDevState,  // dev_state holds one of the kDevState... bits
    kReply,         // the asynchronous request request_id ended with reply
  };
  Kind kind = Kind::kCallState;
  std::uint32_t device = 0;
  CallState call_state = CallState::kOther;
  std::uint32_t dev_state = 0;
  std::uint32_t request_id = 0;
  Status reply = Status::kOk;
};

using LineCallback = std::function<void(const LineMessage&)>;

using UsageId = std::uint32_t;  // 0: none
using LineId = std::uint32_t;   // 0: none
using CallId = std::uint32_t;   // 0: none

// What a line can do, and what it is called.
struct LineCaps {
  std::string line_name;
  std::uint32_t media_modes = 0;
};

// What a technician can configure for a line (the modem dialog's Properties).
struct LineConfig {
  std::string name;
  std::string device_path;
  std::string init_string;
};

struct CallParams {
  std::uint32_t min_rate = 0;  // bit/s
  std::uint32_t max_rate = 0;  // bit/s; the tty is opened at this speed
  std::uint32_t media_mode = kMediaModeDataModem;
};

class TelephonyService {
 public:
  virtual ~TelephonyService() = default;

  // A usage of the service with its callback; device_count is the number of line devices.
  [[nodiscard]] virtual Status Initialize(LineCallback callback, UsageId& usage, std::uint32_t& device_count) = 0;
  // Ends a usage: its open lines are closed and their calls dropped. No notice arrives after it.
  [[nodiscard]] virtual Status Shutdown(UsageId usage) = 0;

  [[nodiscard]] virtual Status NegotiateApiVersion(UsageId usage, std::uint32_t device, std::uint32_t lowest,
                                                   std::uint32_t highest, std::uint32_t& version) = 0;
  [[nodiscard]] virtual Status GetDevCaps(UsageId usage, std::uint32_t device, std::uint32_t version,
                                          LineCaps& caps) = 0;

  [[nodiscard]] virtual Status Open(UsageId usage, std::uint32_t device, std::uint32_t version,
                                    std::uint32_t media_mode, LineId& line) = 0;
  [[nodiscard]] virtual Status GetStatusMessages(LineId line, std::uint32_t& line_states) = 0;
  [[nodiscard]] virtual Status SetStatusMessages(LineId line, std::uint32_t line_states) = 0;

  // Starts dialling number on the line. The call's handle is valid at once; the outcome comes
  // as notices (call states, and a kReply for request_id when the modem rejects the request).
  [[nodiscard]] virtual Status MakeCall(LineId line, std::string_view number, const CallParams& params,
                                        CallId& call, std::uint32_t& request_id) = 0;
  // A descriptor of the connected call's tty, the caller's own to close.
  [[nodiscard]] virtual Status GetCommHandle(CallId call, UniqueFd& comm) = 0;
  // Hangs the call up (the call handle stays until DeallocateCall).
  [[nodiscard]] virtual Status Drop(CallId call) = 0;
  [[nodiscard]] virtual Status DeallocateCall(CallId call) = 0;
  [[nodiscard]] virtual Status Close(LineId line) = 0;

  // Sleeps until a notice for the usage has been handled by its callback (true) or for at most
  // timeout of protocol time (false).
  [[nodiscard]] virtual bool WaitForMessage(UsageId usage, Millis timeout) = 0;

  // The configuration of a line device (empty fields when there is none), and its change.
  [[nodiscard]] virtual LineConfig GetLineConfig(std::uint32_t device) = 0;
  [[nodiscard]] virtual Status SetLineConfig(std::uint32_t device, const LineConfig& config) = 0;
};

// The process's telephony service. Until one is installed, the AT-command service over the
// modems of the settings serves.
[[nodiscard]] TelephonyService& Telephony();

// Makes service the process's telephony (nullptr: back to the AT-command service). The caller
// keeps the service alive while it is installed.
void InstallTelephony(TelephonyService* service);

}  // namespace platform::telephony
