#include "sim/sim_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/syscall.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// What the modem takes from either side at once, and the most echo it lets pile up.
constexpr std::size_t kChunk = 4096;
// The longest command line a modem keeps; a longer one is ERROR.
constexpr std::size_t kMaxLine = 255;
// How long the PC gets to read what the far end sent before it hung up (real time: the PC's
// reading, not the protocol, is what is waited for).
constexpr std::chrono::milliseconds kDrainLimit{2000};
constexpr int kDrainPollMs = 5;
constexpr std::chrono::milliseconds kDrainSettle{50};

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ResultCode CodeOf(DialResult result) {
  switch (result) {
    case DialResult::kBusy: return ResultCode::kBusy;
    case DialResult::kNoAnswer: return ResultCode::kNoAnswer;
    case DialResult::kNoDialtone: return ResultCode::kNoDialtone;
    case DialResult::kError: return ResultCode::kError;
    case DialResult::kConnect: return ResultCode::kConnect;
    case DialResult::kNoCarrier:
    case DialResult::kSilence: break;
  }
  return ResultCode::kNoCarrier;
}

int PollMsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Sends what it can now; false when the other end is gone.
bool SendSome(int fd, std::vector<std::uint8_t>& pending, bool socket) {
  const ssize_t n = platform::RetryAfterSignal([&] {
    return socket ? ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                  : ::write(fd, pending.data(), pending.size());
  });
  if (n > 0) {
    pending.erase(pending.begin(), pending.begin() + n);
    return true;
  }
  return n < 0 && errno == EAGAIN;
}

}  // namespace

SimulatedModem::SimulatedModem(ModemScript script)
    : script_(std::move(script)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (script_.line_bits_per_second > 0) {
    line_ = std::make_unique<LineEmulator>(LineSettings{.bits_per_second = script_.line_bits_per_second});
    slave_path_ = line_->Path(LineEnd::kA);
    pc_ = line_->OpenEnd(LineEnd::kB);
    if (!pc_) throw std::system_error(errno, std::generic_category(), "open line end");
  } else {
    pair_ = std::make_unique<PtyPair>(PtyPair::Open());
    slave_path_ = pair_->SlavePath();
    pc_ = pair_->TakeMaster();
  }
  SetNonBlocking(pc_.Get());
  thread_ = std::thread([this] { Run(); });
}

SimulatedModem::~SimulatedModem() { Stop(); }

const std::string& SimulatedModem::SlavePath() const { return slave_path_; }

bool SimulatedModem::AllowReopen() {
  const std::lock_guard lock(line_mutex_);
  return pair_ != nullptr && pair_->AllowReopen();
}

void SimulatedModem::Stop() {
  std::shared_ptr<SimulatedExchange> exchange;
  {
    const std::lock_guard lock(lifecycle_mutex_);
    const std::uint64_t one = 1;
    (void)platform::RetryAfterSignal([&] { return ::write(wake_.Get(), &one, sizeof one); });
    if (thread_.joinable()) thread_.join();
    exchange = Exchange();
  }
  if (exchange) exchange->Stop();
}

void SimulatedModem::LoseCarrier() {
  const std::lock_guard lock(lifecycle_mutex_);
  const std::uint64_t one = 1;
  (void)platform::RetryAfterSignal([&] { return ::write(wake_.Get(), &one, sizeof one); });
  if (thread_.joinable()) thread_.join();
  // The thread has ended: what it owned is this caller's now.
  if (!spent_) DropCarrier();
}

ModemRecord SimulatedModem::Record() const {
  const std::lock_guard lock(mutex_);
  return record_;
}

bool SimulatedModem::WaitFor(const std::function<bool(const ModemRecord&)>& predicate,
                             std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, real_timeout, [&] { return predicate(record_); });
}

void SimulatedModem::Update(const std::function<void(ModemRecord&)>& change) {
  std::unique_lock lock(mutex_);
  change(record_);
  lock.unlock();
  changed_.notify_all();
}

std::shared_ptr<SimulatedExchange> SimulatedModem::Exchange() const {
  const std::lock_guard lock(mutex_);
  return exchange_;
}

void SimulatedModem::Run() {
  std::array<std::uint8_t, kChunk> buffer{};
  bool running = true;
  while (running && !spent_) {
    const bool in_call = call_.Valid();
    // The far end is read only when the PC has taken what came before (it holds the far end back
    // as the PC's side holds the PC back), and only in a call's data mode; in a call's command
    // mode its hang-up still counts.
    const bool read_call = in_call && mode_ == Mode::kData && to_pc_.empty();
    const bool watch_call = in_call && (read_call || mode_ == Mode::kCallCommand || !to_call_.empty());
    std::array<pollfd, 3> waiting{};
    waiting[0].fd = pc_.Get();
    if (to_call_.empty() && to_pc_.size() < kChunk) waiting[0].events |= POLLIN;
    if (!to_pc_.empty()) waiting[0].events |= POLLOUT;
    waiting[1].fd = watch_call ? call_.Get() : -1;
    if (read_call) waiting[1].events |= POLLIN;
    if (!to_call_.empty()) waiting[1].events |= POLLOUT;
    waiting[2] = {wake_.Get(), POLLIN, 0};

    int timeout_ms = -1;
    if (mode_ == Mode::kDialing && dial_deadline_) timeout_ms = dial_deadline_->RemainingPollMs();
    if (mode_ == Mode::kData && pluses_ == 3) {
      timeout_ms = PollMsUntil(last_from_pc_ + platform::ToRealTime(settings_.GuardTime()));
    }
    if (platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), timeout_ms); }) < 0) break;
    if (waiting[2].revents != 0) break;

    if ((waiting[0].revents & POLLOUT) != 0 && !SendSome(pc_.Get(), to_pc_, false)) break;
    if ((waiting[0].revents & POLLIN) != 0) {
      const ssize_t n = platform::RetryAfterSignal([&] { return ::read(pc_.Get(), buffer.data(), buffer.size()); });
      if (n > 0) {
        running = TakeFromPc(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EAGAIN) {
        break;  // the PC's side is gone (the line emulator hung up)
      }
    } else if ((waiting[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      break;
    }

    if (call_.Valid()) {
      if ((waiting[1].revents & POLLOUT) != 0 && !SendSome(call_.Get(), to_call_, true)) {
        FarEndHungUp();
        continue;
      }
      if (read_call && (waiting[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = platform::RetryAfterSignal([&] { return ::recv(call_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT); });
        if (n > 0) {
          to_pc_.insert(to_pc_.end(), buffer.begin(), buffer.begin() + n);
        } else if (n == 0 || errno != EAGAIN) {
          FarEndHungUp();
          continue;
        }
      } else if (mode_ == Mode::kCallCommand && (waiting[1].revents & (POLLHUP | POLLERR)) != 0) {
        FarEndHungUp();
        continue;
      }
    }

    if (mode_ == Mode::kDialing && dial_deadline_ && dial_deadline_->Expired()) FinishDial();
    if (mode_ == Mode::kData && pluses_ == 3 &&
        Clock::now() - last_from_pc_ >= platform::ToRealTime(settings_.GuardTime())) {
      // "+++" with silence on both sides: the modem's own command mode, the call stays.
      mode_ = Mode::kCallCommand;
      pluses_ = 0;
      in_line_ = false;
      saw_a_ = false;
      Update([](ModemRecord& record) { ++record.escapes; });
      Answer(ResultCode::kOk);
    }
  }
  Update([](ModemRecord& record) { record.ended = true; });
}

bool SimulatedModem::TakeFromPc(std::span<const std::uint8_t> bytes) {
  const auto now = Clock::now();
  for (const std::uint8_t byte : bytes) {
    switch (mode_) {
      case Mode::kCommand:
      case Mode::kCallCommand:
        TakeCommandByte(byte);
        break;
      case Mode::kDialing:
        if (byte == '\n') break;
        // A modem gives up dialling at the first key the PC sends.
        mode_ = Mode::kCommand;
        dial_deadline_.reset();
        Update([](ModemRecord& record) { ++record.dials_aborted; });
        Answer(ResultCode::kNoCarrier);
        break;
      case Mode::kData:
        WatchEscape(byte, now);
        to_call_.push_back(byte);
        break;
    }
  }
  return true;
}

void SimulatedModem::TakeCommandByte(std::uint8_t byte) {
  if (settings_.echo) to_pc_.push_back(byte);
  const char c = static_cast<char>(byte);
  if (!in_line_) {
    // Whatever comes before "AT" (or "at") is ignored.
    if (saw_a_ && (c == 'T' || c == 't')) {
      in_line_ = true;
      line_text_ += c;
      saw_a_ = false;
      return;
    }
    saw_a_ = c == 'A' || c == 'a';
    line_text_ = saw_a_ ? std::string(1, c) : std::string();
    return;
  }
  if (c == '\r') {
    in_line_ = false;
    RunLine();
    line_text_.clear();
    return;
  }
  if (c == '\n') return;
  if (c == '\b' || c == 0x7F) {
    if (line_text_.size() > 2) line_text_.pop_back();
    return;
  }
  if (line_text_.size() <= kMaxLine) line_text_ += c;
}

void SimulatedModem::RunLine() {
  Update([&](ModemRecord& record) { record.commands.push_back(line_text_); });
  if (line_text_.size() > kMaxLine) {
    Answer(ResultCode::kError);
    return;
  }
  const CommandLineOutcome outcome = RunCommandLine(std::string_view(line_text_).substr(2), settings_);
  for (const std::string& info : outcome.info) {
    const std::string shown = FormatInfo(info, settings_);
    to_pc_.insert(to_pc_.end(), shown.begin(), shown.end());
  }
  if (outcome.error) {
    Answer(ResultCode::kError);
    return;
  }
  if (outcome.hang_up && call_.Valid()) EndCall();
  if (outcome.dial) {
    if (call_.Valid()) {
      Answer(ResultCode::kError);
      return;
    }
    StartDial(*outcome.dial);
    return;
  }
  if (outcome.online) {
    if (!call_.Valid()) {
      Answer(ResultCode::kNoCarrier);
      return;
    }
    mode_ = Mode::kData;
    last_from_pc_ = Clock::now();
    pluses_ = 0;
    Answer(ResultCode::kConnect, call_speed_);
    return;
  }
  Answer(ResultCode::kOk);
}

void SimulatedModem::StartDial(const std::string& number) {
  Update([&](ModemRecord& record) { record.dialled.push_back(number); });
  const auto known = script_.numbers.find(number);
  dial_outcome_ = known != script_.numbers.end() ? known->second : DialOutcome{.result = DialResult::kNoCarrier};
  mode_ = Mode::kDialing;
  if (dial_outcome_.result == DialResult::kSilence) {
    dial_deadline_.reset();
  } else {
    dial_deadline_.emplace(dial_outcome_.delay);
  }
}

void SimulatedModem::FinishDial() {
  dial_deadline_.reset();
  if (dial_outcome_.result == DialResult::kConnect) {
    ConnectCall(dial_outcome_.speed);
    return;
  }
  mode_ = Mode::kCommand;
  Answer(CodeOf(dial_outcome_.result));
}

void SimulatedModem::ConnectCall(int speed) {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    mode_ = Mode::kCommand;
    Answer(ResultCode::kNoCarrier);
    return;
  }
  call_.Reset(ends[0]);
  SetNonBlocking(call_.Get());
  auto exchange = std::make_shared<SimulatedExchange>(platform::UniqueFd(ends[1]), script_.exchange);
  exchange->Start();
  {
    const std::lock_guard lock(mutex_);
    exchange_ = std::move(exchange);
    ++record_.calls;
  }
  changed_.notify_all();
  mode_ = Mode::kData;
  call_speed_ = speed;
  last_from_pc_ = Clock::now();
  pluses_ = 0;
  Answer(ResultCode::kConnect, speed);
}

void SimulatedModem::EndCall() {
  call_.Reset();
  to_call_.clear();
  mode_ = Mode::kCommand;
  pluses_ = 0;
  Update([](ModemRecord& record) { ++record.hang_ups; });
}

void SimulatedModem::WatchEscape(std::uint8_t byte, Clock::time_point now) {
  const auto guard = platform::ToRealTime(settings_.GuardTime());
  const bool guarded = now - last_from_pc_ >= guard;
  last_from_pc_ = now;
  if (byte != settings_.s_registers[2] || pluses_ == 3) {
    pluses_ = 0;
  } else if (guarded) {
    pluses_ = 1;  // silence before it: an escape may begin
  } else if (pluses_ > 0) {
    ++pluses_;
  }
}

void SimulatedModem::Answer(ResultCode code, int speed) {
  const std::string text = FormatResult(code, settings_, speed);
  to_pc_.insert(to_pc_.end(), text.begin(), text.end());
}

void SimulatedModem::FarEndHungUp() {
  // A modem's data reaches the PC before its carrier drops; a pseudo-terminal throws away what
  // its slave has not read once the master closes. So the PC gets the time to read it. Bytes
  // written to the master reach the slave's count a moment later (the kernel hands them on from
  // a worker), so the count must stay 0 for a while before the line is hung up.
  const auto end = Clock::now() + kDrainLimit;
  constexpr Clock::time_point kNotEmpty = Clock::time_point::max();
  Clock::time_point empty_since = kNotEmpty;
  while (Clock::now() < end) {
    if (!to_pc_.empty() && !SendSome(pc_.Get(), to_pc_, false)) break;
    int unread = 0;
    if (to_pc_.empty()) {
      const std::lock_guard lock(line_mutex_);
      unread = pair_ != nullptr ? pair_->SlaveInputCount() : 0;
    }
    if (!to_pc_.empty() || unread > 0) {
      empty_since = kNotEmpty;
    } else if (empty_since == kNotEmpty) {
      empty_since = Clock::now();
    } else if (Clock::now() - empty_since >= kDrainSettle) {
      break;
    }
    pollfd stop{wake_.Get(), POLLIN, 0};
    if (platform::RetryAfterSignal([&] { return ::poll(&stop, 1, kDrainPollMs); }) != 0) break;
  }
  DropCarrier();
}

void SimulatedModem::DropCarrier() {
  call_.Reset();
  to_call_.clear();
  to_pc_.clear();
  {
    const std::lock_guard lock(line_mutex_);
    pc_.Reset();
    if (pair_) pair_->DropLink();
    if (line_) line_->HangUp();
  }
  spent_ = true;
  Update([](ModemRecord& record) { record.carrier_lost = true; });
}

}  // namespace sim
