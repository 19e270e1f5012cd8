// AtTelephony: the telephony service over Hayes AT-command modems on ttys, the lines being the
// modem list of the settings (modem_lines.h), read afresh at each Initialize.
//
// Open opens the line's tty for exclusive use. MakeCall checks the dial string (dial_string.h),
// sets the tty raw at the call's highest rate, and dials on a thread of the call's own: the line's
// initialisation string, then "ATDT<number>" (the number as DialledNumber gives it, without its
// separators); the modem's result codes become notices (CONNECT: connected; BUSY: busy; NO
// CARRIER, NO ANSWER, NO DIALTONE or no result within the dial limit: disconnected; ERROR: a
// kReply with kOperationFailed for the request). Once connected, the same
// thread watches the carrier without reading a byte (the session reads them): a real modem drops
// DCD; a pseudo-terminal, which has no DCD, hangs up. Its loss gives a disconnected call state and,
// when the usage asked for it, kDevStateDisconnected. Drop hangs up by DTR where the tty has one,
// else by the escape "+++" between guard times and "ATH0".
//
// What goes to and comes from a modem is handed to the trace hook (SetAtTrace), so the layer
// above can write it to its trace file; this layer has no logging of its own.
//
// Threads: every operation may be called from any thread; notices come on the service's notice
// thread (NoticePump).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/telephony/notice_pump.h"
#include "platform/telephony/telephony.h"

namespace platform::telephony {

// The versions every modem line agrees on.
inline constexpr std::uint32_t kAtLowestVersion = 0x10003;
inline constexpr std::uint32_t kAtHighestVersion = 0x20001;

// How long the service waits for the modem: its answer to the initialisation string, and the
// dial's result (beyond a modem's own wait for the carrier, commonly 50 to 60 s). Protocol time.
inline constexpr Millis kAtCommandWait{5000};
inline constexpr Millis kAtDialWait{90000};
// The escape's guard time: silence before and after "+++". A modem's S12 default is 1 s; half a
// second more keeps a busy PC's late write from making the pause look short.
inline constexpr Millis kAtGuardTime{1500};

// Receives each line sent to a modem ("> ATDT5551234") and each result code line received
// ("< CONNECT 38400"). Called on the calling or the dialling thread; must not call the service.
using AtTraceHook = std::function<void(std::string_view)>;
void SetAtTrace(AtTraceHook hook);

class AtTelephony : public TelephonyService {
 public:
  AtTelephony();
  ~AtTelephony() override;
  AtTelephony(const AtTelephony&) = delete;
  AtTelephony& operator=(const AtTelephony&) = delete;

  Status Initialize(LineCallback callback, UsageId& usage, std::uint32_t& device_count) override;
  Status Shutdown(UsageId usage) override;
  Status NegotiateApiVersion(UsageId usage, std::uint32_t device, std::uint32_t lowest, std::uint32_t highest,
                             std::uint32_t& version) override;
  Status GetDevCaps(UsageId usage, std::uint32_t device, std::uint32_t version, LineCaps& caps) override;
  Status Open(UsageId usage, std::uint32_t device, std::uint32_t version, std::uint32_t media_mode,
              LineId& line) override;
  Status GetStatusMessages(LineId line, std::uint32_t& line_states) override;
  Status SetStatusMessages(LineId line, std::uint32_t line_states) override;
  Status MakeCall(LineId line, std::string_view number, const CallParams& params, CallId& call,
                  std::uint32_t& request_id) override;
  Status GetCommHandle(CallId call, UniqueFd& comm) override;
  Status Drop(CallId call) override;
  Status DeallocateCall(CallId call) override;
  Status Close(LineId line) override;
  bool WaitForMessage(UsageId usage, Millis timeout) override;
  LineConfig GetLineConfig(std::uint32_t device) override;
  Status SetLineConfig(std::uint32_t device, const LineConfig& config) override;

 private:
  class Call;  // a call and its dialling and carrier thread
  struct OpenLine;
  struct UsageState {
    std::vector<LineConfig> lines;  // the modem list when the usage began
  };

  [[nodiscard]] std::shared_ptr<OpenLine> FindLine(LineId line);
  [[nodiscard]] std::shared_ptr<Call> FindCall(CallId call);
  // Ends a call's thread, hanging up first when asked, and forgets it.
  void EndCall(CallId call, bool hang_up);

  std::mutex mutex_;
  std::map<UsageId, UsageState> usages_;
  std::map<LineId, std::shared_ptr<OpenLine>> lines_;
  std::map<CallId, std::shared_ptr<Call>> calls_;
  std::uint32_t next_id_ = 0;
  NoticePump pump_;
};

}  // namespace platform::telephony
