// ScriptedTelephony: a telephony service for tests, installed in place of the AT-command service
// (ScopedTelephony). A test sets up its lines (name, media modes, the API versions each agrees on,
// the configuration the modem dialog shows) and, per dialled number, the outcome of the dial:
// connected (GetCommHandle then hands out a duplicate of a descriptor the test gives, for example
// a pty's slave), busy, no carrier, no answer, an error reply to the request, or silence (no
// outcome at all). Numbers without an outcome stay silent. It can lose the carrier of the
// connected call on demand, and make Initialize (kNoService or kReinit), Shutdown, Drop or Close
// fail. Notices arrive on the service's own thread, as from the real service, and the dial string
// is checked as the real service checks it. Calls() records the calls made to it, one text each
// ("Initialize", "Open 0 0x20001 0x10", "MakeCall 0 5551234 110-38400", "Drop", ...; numbers in
// hex are versions, modes and masks), WaitForMessage excepted (WaitCount() counts those).
//
// Threads: every call may come from any thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/telephony/dial_string.h"
#include "platform/telephony/notice_pump.h"
#include "platform/telephony/telephony.h"

namespace support {

namespace tel = platform::telephony;

struct ScriptedLine {
  std::string name = "Scripted data modem";
  std::uint32_t media_modes = tel::kMediaModeDataModem;
  std::uint32_t lowest_version = 0x10003;
  std::uint32_t highest_version = 0x20001;
  std::string device_path = "/dev/ttyScripted";
  std::string init_string = "ATZ";
};

struct DialOutcome {
  enum class Kind { kConnected, kBusy, kNoCarrier, kNoAnswer, kErrorReply, kSilence };
  Kind kind = Kind::kSilence;
  int comm = -1;  // kConnected: the call's tty; the test keeps it open while the call may use it
};

class ScriptedTelephony : public tel::TelephonyService {
 public:
  void AddLine(const ScriptedLine& line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  void SetDialOutcome(const std::string& number, DialOutcome outcome) {
    const std::lock_guard lock(mutex_);
    outcomes_[number] = outcome;
  }
  void FailInitialize(tel::Status status) { Set(initialize_result_, status); }
  void FailShutdown(tel::Status status) { Set(shutdown_result_, status); }
  void FailDrop(tel::Status status) { Set(drop_result_, status); }
  void FailClose(tel::Status status) { Set(close_result_, status); }

  // The connected call loses its carrier: the call turns disconnected, and the line reports
  // kDevStateDisconnected when its usage asked for it.
  void LoseCarrier() {
    const std::lock_guard lock(mutex_);
    for (auto& [id, call] : calls_) {
      if (!call.connected) continue;
      call.connected = false;
      const Line& line = open_lines_.at(call.line);
      pump_.Post(line.usage, CallState(line.device, tel::CallState::kDisconnected));
      if ((line.status_mask & tel::kDevStateDisconnected) != 0) {
        tel::LineMessage message;
        message.kind = tel::LineMessage::Kind::kLineDevState;
        message.device = line.device;
        message.dev_state = tel::kDevStateDisconnected;
        pump_.Post(line.usage, message);
      }
    }
  }

  [[nodiscard]] std::vector<std::string> Calls() const {
    const std::lock_guard lock(mutex_);
    return record_;
  }
  [[nodiscard]] int WaitCount() const {
    const std::lock_guard lock(mutex_);
    return waits_;
  }
  // Lines open and calls not deallocated (a clean hang-up leaves none).
  [[nodiscard]] std::size_t OpenLineCount() const {
    const std::lock_guard lock(mutex_);
    return open_lines_.size();
  }
  [[nodiscard]] std::size_t CallCount() const {
    const std::lock_guard lock(mutex_);
    return calls_.size();
  }

  tel::Status Initialize(tel::LineCallback callback, tel::UsageId& usage, std::uint32_t& device_count) override {
    const std::lock_guard lock(mutex_);
    Record("Initialize");
    usage = 0;
    device_count = 0;
    if (initialize_result_ != tel::Status::kOk && initialize_result_ != tel::Status::kReinit) {
      return initialize_result_;
    }
    usage = ++next_id_;
    usages_.push_back(usage);
    pump_.AddUsage(usage, std::move(callback));
    device_count = static_cast<std::uint32_t>(lines_.size());
    return initialize_result_;
  }

  tel::Status Shutdown(tel::UsageId usage) override {
    std::unique_lock lock(mutex_);
    Record("Shutdown");
    if (std::erase(usages_, usage) == 0) return tel::Status::kInvalidHandle;
    if (shutdown_result_ != tel::Status::kOk) {
      usages_.push_back(usage);
      return shutdown_result_;
    }
    std::erase_if(calls_, [&](const auto& call) { return open_lines_.at(call.second.line).usage == usage; });
    std::erase_if(open_lines_, [&](const auto& line) { return line.second.usage == usage; });
    lock.unlock();
    pump_.RemoveUsage(usage);
    return tel::Status::kOk;
  }

  tel::Status NegotiateApiVersion(tel::UsageId usage, std::uint32_t device, std::uint32_t lowest,
                                  std::uint32_t highest, std::uint32_t& version) override {
    const std::lock_guard lock(mutex_);
    Record("NegotiateApiVersion " + std::to_string(device));
    if (!HasUsage(usage)) return tel::Status::kInvalidHandle;
    if (device >= lines_.size()) return tel::Status::kBadDeviceId;
    const ScriptedLine& line = lines_[device];
    if (highest < line.lowest_version || lowest > line.highest_version) return tel::Status::kIncompatibleApiVersion;
    version = std::min(highest, line.highest_version);
    return tel::Status::kOk;
  }

  tel::Status GetDevCaps(tel::UsageId usage, std::uint32_t device, std::uint32_t version,
                         tel::LineCaps& caps) override {
    const std::lock_guard lock(mutex_);
    Record("GetDevCaps " + std::to_string(device) + " " + Hex(version));
    if (!HasUsage(usage)) return tel::Status::kInvalidHandle;
    if (device >= lines_.size()) return tel::Status::kBadDeviceId;
    caps.line_name = lines_[device].name;
    caps.media_modes = lines_[device].media_modes;
    return tel::Status::kOk;
  }

  tel::Status Open(tel::UsageId usage, std::uint32_t device, std::uint32_t version, std::uint32_t media_mode,
                   tel::LineId& line) override {
    const std::lock_guard lock(mutex_);
    Record("Open " + std::to_string(device) + " " + Hex(version) + " " + Hex(media_mode));
    if (!HasUsage(usage)) return tel::Status::kInvalidHandle;
    if (device >= lines_.size()) return tel::Status::kBadDeviceId;
    line = ++next_id_;
    open_lines_[line] = Line{usage, device, 0};
    return tel::Status::kOk;
  }

  tel::Status GetStatusMessages(tel::LineId line, std::uint32_t& line_states) override {
    const std::lock_guard lock(mutex_);
    Record("GetStatusMessages");
    const auto it = open_lines_.find(line);
    if (it == open_lines_.end()) return tel::Status::kInvalidHandle;
    line_states = it->second.status_mask;
    return tel::Status::kOk;
  }

  tel::Status SetStatusMessages(tel::LineId line, std::uint32_t line_states) override {
    const std::lock_guard lock(mutex_);
    Record("SetStatusMessages " + Hex(line_states));
    const auto it = open_lines_.find(line);
    if (it == open_lines_.end()) return tel::Status::kInvalidHandle;
    it->second.status_mask = line_states;
    return tel::Status::kOk;
  }

  tel::Status MakeCall(tel::LineId line, std::string_view number, const tel::CallParams& params, tel::CallId& call,
                       std::uint32_t& request_id) override {
    const std::lock_guard lock(mutex_);
    Record("MakeCall " + std::to_string(line == 0 ? 0 : OpenDevice(line)) + " " + std::string(number) + " " +
           std::to_string(params.min_rate) + "-" + std::to_string(params.max_rate));
    const auto it = open_lines_.find(line);
    if (it == open_lines_.end()) return tel::Status::kInvalidHandle;
    if (!tel::IsDialString(number)) return tel::Status::kInvalidDialString;
    const Line& open = it->second;
    call = ++next_id_;
    request_id = ++next_id_;
    const auto outcome_it = outcomes_.find(std::string(number));
    const DialOutcome outcome = outcome_it == outcomes_.end() ? DialOutcome{} : outcome_it->second;
    calls_[call] = Call{line, outcome.comm, outcome.kind == DialOutcome::Kind::kConnected};
    pump_.Post(open.usage, CallState(open.device, tel::CallState::kDialing));
    switch (outcome.kind) {
      case DialOutcome::Kind::kConnected:
        pump_.Post(open.usage, CallState(open.device, tel::CallState::kConnected));
        break;
      case DialOutcome::Kind::kBusy:
        pump_.Post(open.usage, CallState(open.device, tel::CallState::kBusy));
        break;
      case DialOutcome::Kind::kNoCarrier:
      case DialOutcome::Kind::kNoAnswer:
        pump_.Post(open.usage, CallState(open.device, tel::CallState::kDisconnected));
        break;
      case DialOutcome::Kind::kErrorReply: {
        tel::LineMessage reply;
        reply.kind = tel::LineMessage::Kind::kReply;
        reply.device = open.device;
        reply.request_id = request_id;
        reply.reply = tel::Status::kOperationFailed;
        pump_.Post(open.usage, reply);
        break;
      }
      case DialOutcome::Kind::kSilence:
        break;
    }
    return tel::Status::kOk;
  }

  tel::Status GetCommHandle(tel::CallId call, platform::UniqueFd& comm) override {
    const std::lock_guard lock(mutex_);
    Record("GetCommHandle");
    const auto it = calls_.find(call);
    if (it == calls_.end()) return tel::Status::kInvalidHandle;
    if (!it->second.connected || it->second.comm < 0) return tel::Status::kCallUnavailable;
    comm.Reset(::fcntl(it->second.comm, F_DUPFD_CLOEXEC, 0));
    return comm ? tel::Status::kOk : tel::Status::kOperationFailed;
  }

  tel::Status Drop(tel::CallId call) override {
    const std::lock_guard lock(mutex_);
    Record("Drop");
    const auto it = calls_.find(call);
    if (it == calls_.end()) return tel::Status::kInvalidHandle;
    if (drop_result_ != tel::Status::kOk) return drop_result_;
    it->second.connected = false;
    const Line& line = open_lines_.at(it->second.line);
    pump_.Post(line.usage, CallState(line.device, tel::CallState::kIdle));
    return tel::Status::kOk;
  }

  tel::Status DeallocateCall(tel::CallId call) override {
    const std::lock_guard lock(mutex_);
    Record("DeallocateCall");
    return calls_.erase(call) == 1 ? tel::Status::kOk : tel::Status::kInvalidHandle;
  }

  tel::Status Close(tel::LineId line) override {
    const std::lock_guard lock(mutex_);
    Record("Close");
    if (!open_lines_.contains(line)) return tel::Status::kInvalidHandle;
    if (close_result_ != tel::Status::kOk) return close_result_;
    std::erase_if(calls_, [&](const auto& call) { return call.second.line == line; });
    open_lines_.erase(line);
    return tel::Status::kOk;
  }

  bool WaitForMessage(tel::UsageId usage, platform::Millis timeout) override {
    {
      const std::lock_guard lock(mutex_);
      ++waits_;
    }
    return pump_.WaitForMessage(usage, timeout);
  }

  tel::LineConfig GetLineConfig(std::uint32_t device) override {
    const std::lock_guard lock(mutex_);
    if (device >= lines_.size()) return {};
    return tel::LineConfig{lines_[device].name, lines_[device].device_path, lines_[device].init_string};
  }

  tel::Status SetLineConfig(std::uint32_t device, const tel::LineConfig& config) override {
    const std::lock_guard lock(mutex_);
    Record("SetLineConfig " + std::to_string(device));
    if (device >= lines_.size()) return tel::Status::kBadDeviceId;
    lines_[device].name = config.name;
    lines_[device].device_path = config.device_path;
    lines_[device].init_string = config.init_string;
    return tel::Status::kOk;
  }

 private:
  struct Line {
    tel::UsageId usage = 0;
    std::uint32_t device = 0;
    std::uint32_t status_mask = 0;
  };
  struct Call {
    tel::LineId line = 0;
    int comm = -1;
    bool connected = false;
  };

  static tel::LineMessage CallState(std::uint32_t device, tel::CallState state) {
    tel::LineMessage message;
    message.kind = tel::LineMessage::Kind::kCallState;
    message.device = device;
    message.call_state = state;
    return message;
  }
  static std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
  }
  void Set(tel::Status& field, tel::Status status) {
    const std::lock_guard lock(mutex_);
    field = status;
  }
  void Record(std::string call) { record_.push_back(std::move(call)); }
  bool HasUsage(tel::UsageId usage) const { return std::find(usages_.begin(), usages_.end(), usage) != usages_.end(); }
  std::uint32_t OpenDevice(tel::LineId line) const {
    const auto it = open_lines_.find(line);
    return it == open_lines_.end() ? 0 : it->second.device;
  }

  mutable std::mutex mutex_;
  std::vector<ScriptedLine> lines_;
  std::map<std::string, DialOutcome> outcomes_;
  tel::Status initialize_result_ = tel::Status::kOk;
  tel::Status shutdown_result_ = tel::Status::kOk;
  tel::Status drop_result_ = tel::Status::kOk;
  tel::Status close_result_ = tel::Status::kOk;
  std::vector<tel::UsageId> usages_;
  std::map<tel::LineId, Line> open_lines_;
  std::map<tel::CallId, Call> calls_;
  std::uint32_t next_id_ = 0;
  std::vector<std::string> record_;
  int waits_ = 0;
  tel::NoticePump pump_;  // last: its thread stops before the rest goes
};

// Installs a service as the process's telephony for a scope.
class ScopedTelephony {
 public:
  explicit ScopedTelephony(tel::TelephonyService& service) { tel::InstallTelephony(&service); }
  ~ScopedTelephony() { tel::InstallTelephony(nullptr); }
  ScopedTelephony(const ScopedTelephony&) = delete;
  ScopedTelephony& operator=(const ScopedTelephony&) = delete;
};

}  // namespace support
