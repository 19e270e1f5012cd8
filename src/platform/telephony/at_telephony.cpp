// The AT-command telephony service.
#include "platform/telephony/at_telephony.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/profile_store.h"
#include "platform/syscall.h"
#include "platform/telephony/at_lines.h"
#include "platform/telephony/dial_string.h"
#include "platform/telephony/modem_lines.h"
#include "platform/tty.h"
#include "platform/wake_fd.h"

namespace platform::telephony {

namespace {

std::mutex g_trace_mutex;
AtTraceHook g_trace;

void Trace(std::string_view direction, std::string_view text) {
  AtTraceHook hook;
  {
    const std::lock_guard lock(g_trace_mutex);
    hook = g_trace;
  }
  if (!hook) return;
  std::string line(direction);
  line += text;
  hook(line);
}

LineMessage CallStateNotice(std::uint32_t device, CallState state) {
  LineMessage message;
  message.kind = LineMessage::Kind::kCallState;
  message.device = device;
  message.call_state = state;
  return message;
}

// How often the carrier of a tty with DCD is looked at. Real time: the line's, not the protocol's.
constexpr int kCarrierPollMs = 100;

}  // namespace

void SetAtTrace(AtTraceHook hook) {
  const std::lock_guard lock(g_trace_mutex);
  g_trace = std::move(hook);
}

struct AtTelephony::OpenLine {
  UsageId usage = 0;
  std::uint32_t device = 0;
  LineConfig config;
  UniqueFd tty;
  std::atomic<std::uint32_t> status_mask{0};
  CallId call = 0;  // the line's call, 0 for none (guarded by the service's mutex)
};

// One call: dials on its own thread and then watches the carrier on it. The tty belongs to the
// line, which outlives the call.
class AtTelephony::Call {
 public:
  Call(NoticePump& pump, std::shared_ptr<OpenLine> line, std::uint32_t request_id, std::string number)
      : pump_(pump), line_(std::move(line)), request_id_(request_id), number_(std::move(number)) {}
  ~Call() { Stop(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Stop() {
    wake_.Signal();
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool Connected() const { return connected_; }
  [[nodiscard]] int Tty() const { return line_->tty.Get(); }

  // Hangs up (after Stop): DTR low where the tty has it; else a modem still dialling is stopped
  // by any character, a connected one by the escape between its guard times and ATH0.
  void HangUp() {
    if (tty::ClearDtr(Tty())) {
      Trace("> ", "(DTR off)");
    } else if (connected_) {
      Pause(kAtGuardTime);
      (void)Write("+++", false);
      Pause(kAtGuardTime);
      (void)Write("ATH0", true);
    } else if (dialling_) {
      (void)Write("", true);
    } else {
      (void)Write("ATH0", true);
    }
    connected_ = false;
    dialling_ = false;
    Post(CallStateNotice(line_->device, CallState::kIdle));
  }
  // True while the call is dialling or connected: the modem is off-hook.
  [[nodiscard]] bool OffHook() const { return connected_ || dialling_; }

 private:
  enum class Read { kResult, kTimeOut, kStopped, kHungUp };

  void Post(const LineMessage& message) { pump_.Post(line_->usage, message); }
  void PostReplyError() {
    LineMessage reply;
    reply.kind = LineMessage::Kind::kReply;
    reply.device = line_->device;
    reply.request_id = request_id_;
    reply.reply = Status::kOperationFailed;
    Post(reply);
  }

  bool Write(std::string_view text, bool end_line) {
    Trace("> ", text);
    std::string bytes(text);
    if (end_line) bytes += '\r';
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = RetryAfterSignal([&] { return ::write(Tty(), bytes.data() + done, bytes.size() - done); });
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd out{Tty(), POLLOUT, 0};
        if (RetryAfterSignal([&] { return ::poll(&out, 1, 1000); }) <= 0) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads the modem's answer a byte at a time until a result code, the deadline, Stop or a hang-up.
  Read ReadResult(const Deadline& deadline, AtResult& result) {
    for (;;) {
      if (deadline.Expired()) return Read::kTimeOut;
      pollfd fds[2] = {{Tty(), POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
      const int ready = RetryAfterSignal([&] { return ::poll(fds, 2, deadline.RemainingPollMs()); });
      if (ready < 0) return Read::kHungUp;
      if (fds[1].revents != 0) return Read::kStopped;
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint8_t byte = 0;
        const ssize_t n = RetryAfterSignal([&] { return ::read(Tty(), &byte, 1); });
        if (n == 1) {
          if (auto line = lines_.Feed(byte)) {
            Trace("< ", *line);
            if (auto code = ParseResultLine(*line)) {
              result = std::move(*code);
              return Read::kResult;
            }
          }
          continue;
        }
        if (n < 0 && errno == EAGAIN) continue;
        return Read::kHungUp;
      }
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Read::kHungUp;
    }
  }

  void Run() {
    if (!Initialise()) return;
    Post(CallStateNotice(line_->device, CallState::kDialing));
    dialling_ = true;
    Dial();
  }

  // Every outcome but Stop ends the dial (dialling_ false); Stop leaves the modem dialling.
  void Dial() {
    if (!Write("ATDT" + number_, true)) {
      dialling_ = false;
      Post(CallStateNotice(line_->device, CallState::kDisconnected));
      return;
    }
    const Deadline deadline(kAtDialWait);
    for (;;) {
      AtResult result;
      switch (ReadResult(deadline, result)) {
        case Read::kStopped:
          return;  // still dialling: a hang-up stops the modem
        case Read::kTimeOut:
          (void)Write("", true);  // any character ends a modem's dial
          [[fallthrough]];
        case Read::kHungUp:
          dialling_ = false;
          Post(CallStateNotice(line_->device, CallState::kDisconnected));
          return;
        case Read::kResult:
          break;
      }
      if (result.code == AtResult::Code::kOk || result.code == AtResult::Code::kRing) continue;
      if (result.code == AtResult::Code::kConnect) connected_ = true;
      dialling_ = false;
      switch (result.code) {
        case AtResult::Code::kOk:
        case AtResult::Code::kRing:
          break;
        case AtResult::Code::kConnect:
          Post(CallStateNotice(line_->device, CallState::kConnected));
          WatchCarrier();
          return;
        case AtResult::Code::kBusy:
          Post(CallStateNotice(line_->device, CallState::kBusy));
          return;
        case AtResult::Code::kError:
          PostReplyError();
          return;
        case AtResult::Code::kNoCarrier:
        case AtResult::Code::kNoAnswer:
        case AtResult::Code::kNoDialtone:
          Post(CallStateNotice(line_->device, CallState::kDisconnected));
          return;
      }
    }
  }

  // Sends the line's initialisation string and waits for its OK. Anything else refuses the call.
  bool Initialise() {
    const std::string& init = line_->config.init_string;
    if (init.empty()) return true;
    AtResult result;
    Read read = Read::kHungUp;
    if (Write(init, true)) {
      // The modem's own answer time is no protocol's: a sped-up clock must not hurry it.
      const Deadline deadline(kAtCommandWait, std::chrono::seconds(1));
      do {
        read = ReadResult(deadline, result);
      } while (read == Read::kResult && result.code == AtResult::Code::kRing);
    }
    if (read == Read::kStopped) return false;
    if (read == Read::kResult && result.code == AtResult::Code::kOk) return true;
    PostReplyError();
    return false;
  }

  // Waits for the carrier's loss without reading the tty: DCD dropping where the tty reports it
  // (and had it up at CONNECT), else a hang-up of the tty.
  void WatchCarrier() {
    int bits = 0;
    const bool has_dcd = ::ioctl(Tty(), TIOCMGET, &bits) == 0 && (bits & TIOCM_CD) != 0;
    for (;;) {
      pollfd fds[2] = {{Tty(), 0, 0}, {wake_.Fd(), POLLIN, 0}};
      const int ready = RetryAfterSignal([&] { return ::poll(fds, 2, kCarrierPollMs); });
      if (ready > 0 && fds[1].revents != 0) return;
      bool lost = ready < 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (!lost && has_dcd) lost = ::ioctl(Tty(), TIOCMGET, &bits) != 0 || (bits & TIOCM_CD) == 0;
      if (!lost) continue;
      Trace("< ", "(carrier lost)");
      connected_ = false;
      Post(CallStateNotice(line_->device, CallState::kDisconnected));
      if ((line_->status_mask & kDevStateDisconnected) != 0) {
        LineMessage message;
        message.kind = LineMessage::Kind::kLineDevState;
        message.device = line_->device;
        message.dev_state = kDevStateDisconnected;
        Post(message);
      }
      return;
    }
  }

  NoticePump& pump_;
  std::shared_ptr<OpenLine> line_;
  std::uint32_t request_id_;
  std::string number_;
  AtLineReader lines_;
  WakeFd wake_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> dialling_{false};
  std::thread thread_;
};

AtTelephony::AtTelephony() = default;

AtTelephony::~AtTelephony() {
  std::vector<UsageId> usages;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [usage, state] : usages_) usages.push_back(usage);
  }
  for (const UsageId usage : usages) (void)Shutdown(usage);
}

Status AtTelephony::Initialize(LineCallback callback, UsageId& usage, std::uint32_t& device_count) {
  const std::lock_guard lock(mutex_);
  usage = ++next_id_;
  UsageState& state = usages_[usage];
  state.lines = ReadModemLines(Profile());
  device_count = static_cast<std::uint32_t>(state.lines.size());
  pump_.AddUsage(usage, std::move(callback));
  return Status::kOk;
}

Status AtTelephony::Shutdown(UsageId usage) {
  std::vector<LineId> lines;
  {
    const std::lock_guard lock(mutex_);
    if (!usages_.contains(usage)) return Status::kInvalidHandle;
    for (const auto& [id, line] : lines_) {
      if (line->usage == usage) lines.push_back(id);
    }
  }
  for (const LineId line : lines) (void)Close(line);
  {
    const std::lock_guard lock(mutex_);
    usages_.erase(usage);
  }
  pump_.RemoveUsage(usage);
  return Status::kOk;
}

Status AtTelephony::NegotiateApiVersion(UsageId usage, std::uint32_t device, std::uint32_t lowest,
                                        std::uint32_t highest, std::uint32_t& version) {
  const std::lock_guard lock(mutex_);
  const auto it = usages_.find(usage);
  if (it == usages_.end()) return Status::kInvalidHandle;
  if (device >= it->second.lines.size()) return Status::kBadDeviceId;
  if (highest < kAtLowestVersion || lowest > kAtHighestVersion || lowest > highest) {
    return Status::kIncompatibleApiVersion;
  }
  version = std::min(highest, kAtHighestVersion);
  return Status::kOk;
}

Status AtTelephony::GetDevCaps(UsageId usage, std::uint32_t device, std::uint32_t version, LineCaps& caps) {
  const std::lock_guard lock(mutex_);
  const auto it = usages_.find(usage);
  if (it == usages_.end()) return Status::kInvalidHandle;
  if (device >= it->second.lines.size()) return Status::kBadDeviceId;
  if (version < kAtLowestVersion || version > kAtHighestVersion) return Status::kIncompatibleApiVersion;
  caps.line_name = it->second.lines[device].name;
  caps.media_modes = kMediaModeDataModem;
  return Status::kOk;
}

Status AtTelephony::Open(UsageId usage, std::uint32_t device, std::uint32_t version, std::uint32_t media_mode,
                         LineId& line) {
  const std::lock_guard lock(mutex_);
  const auto it = usages_.find(usage);
  if (it == usages_.end()) return Status::kInvalidHandle;
  if (device >= it->second.lines.size()) return Status::kBadDeviceId;
  if (version < kAtLowestVersion || version > kAtHighestVersion) return Status::kIncompatibleApiVersion;
  if ((media_mode & kMediaModeDataModem) == 0) return Status::kOperationFailed;
  auto open = std::make_shared<OpenLine>();
  open->usage = usage;
  open->device = device;
  open->config = it->second.lines[device];
  tty::OpenResult opened = tty::OpenExclusive(open->config.device_path);
  if (!opened.fd) return Status::kResourceUnavailable;
  open->tty = std::move(opened.fd);
  line = ++next_id_;
  lines_[line] = std::move(open);
  return Status::kOk;
}

std::shared_ptr<AtTelephony::OpenLine> AtTelephony::FindLine(LineId line) {
  const auto it = lines_.find(line);
  return it == lines_.end() ? nullptr : it->second;
}

std::shared_ptr<AtTelephony::Call> AtTelephony::FindCall(CallId call) {
  const auto it = calls_.find(call);
  return it == calls_.end() ? nullptr : it->second;
}

Status AtTelephony::GetStatusMessages(LineId line, std::uint32_t& line_states) {
  const std::lock_guard lock(mutex_);
  const auto open = FindLine(line);
  if (!open) return Status::kInvalidHandle;
  line_states = open->status_mask;
  return Status::kOk;
}

Status AtTelephony::SetStatusMessages(LineId line, std::uint32_t line_states) {
  const std::lock_guard lock(mutex_);
  const auto open = FindLine(line);
  if (!open) return Status::kInvalidHandle;
  open->status_mask = line_states;
  return Status::kOk;
}

Status AtTelephony::MakeCall(LineId line, std::string_view number, const CallParams& params, CallId& call,
                             std::uint32_t& request_id) {
  const std::lock_guard lock(mutex_);
  const auto open = FindLine(line);
  if (!open) return Status::kInvalidHandle;
  // The number is the technician's typing: it reaches the modem only once it holds nothing else,
  // and without the separators typed between its digits.
  const std::optional<std::string> dialled = DialledNumber(number);
  if (!dialled) return Status::kInvalidDialString;
  if (open->call != 0) return Status::kResourceUnavailable;
  if (!tty::ApplyRaw8N1(open->tty.Get(), static_cast<int>(params.max_rate))) return Status::kOperationFailed;
  (void)tty::PurgeInput(open->tty.Get());
  call = ++next_id_;
  request_id = ++next_id_;
  auto made = std::make_shared<Call>(pump_, open, request_id, *dialled);
  made->Start();
  open->call = call;
  calls_[call] = std::move(made);
  return Status::kOk;
}

Status AtTelephony::GetCommHandle(CallId call, UniqueFd& comm) {
  const std::lock_guard lock(mutex_);
  const auto found = FindCall(call);
  if (!found) return Status::kInvalidHandle;
  if (!found->Connected()) return Status::kCallUnavailable;
  comm.Reset(::fcntl(found->Tty(), F_DUPFD_CLOEXEC, 0));
  return comm ? Status::kOk : Status::kOperationFailed;
}

Status AtTelephony::Drop(CallId call) {
  const std::lock_guard lock(mutex_);
  const auto found = FindCall(call);
  if (!found) return Status::kInvalidHandle;
  found->Stop();
  found->HangUp();
  return Status::kOk;
}

void AtTelephony::EndCall(CallId call, bool hang_up) {
  const auto found = FindCall(call);
  if (!found) return;
  found->Stop();
  if (hang_up && found->OffHook()) found->HangUp();
  calls_.erase(call);
  for (auto& [id, line] : lines_) {
    if (line->call == call) line->call = 0;
  }
}

Status AtTelephony::DeallocateCall(CallId call) {
  const std::lock_guard lock(mutex_);
  if (!FindCall(call)) return Status::kInvalidHandle;
  EndCall(call, false);
  return Status::kOk;
}

Status AtTelephony::Close(LineId line) {
  const std::lock_guard lock(mutex_);
  const auto open = FindLine(line);
  if (!open) return Status::kInvalidHandle;
  if (open->call != 0) EndCall(open->call, true);
  (void)tty::ReleaseExclusive(open->tty.Get());
  lines_.erase(line);
  return Status::kOk;
}

bool AtTelephony::WaitForMessage(UsageId usage, Millis timeout) { return pump_.WaitForMessage(usage, timeout); }

LineConfig AtTelephony::GetLineConfig(std::uint32_t device) {
  const std::vector<LineConfig> lines = ReadModemLines(Profile());
  return device < lines.size() ? lines[device] : LineConfig{};
}

Status AtTelephony::SetLineConfig(std::uint32_t device, const LineConfig& config) {
  return WriteModemLine(Profile(), device, config);
}

}  // namespace platform::telephony
