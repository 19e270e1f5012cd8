#include "sim/rcu_sim.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/syscall.h"

namespace sim {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::string_view kPrompt = "PASSWORD: ";
// Where the prompt is cut when it is sent in two pieces.
constexpr std::size_t kPromptSplitAt = 4;

Bytes ToBytes(const MaintenanceFrame& frame) { return Bytes(frame.Bytes().begin(), frame.Bytes().end()); }

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The payload of a frame that carries a length byte; the reader only hands over frames whose
// length byte matches their size.
std::span<const std::uint8_t> PayloadOf(const Bytes& frame) {
  if (frame.size() < 5 || !PcFrameReader::CarriesData(frame[1], frame[2])) return {};
  return std::span<const std::uint8_t>(frame).subspan(4, frame[3]);
}

std::uint32_t Be32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

bool IsServiceClass(std::uint8_t frame_class) {
  return frame_class == SERVICE_SW_UPGRADE || frame_class == SERVICE_DB_UPLOAD || frame_class == SERVICE_DB_DOWNLOAD;
}

// The checksum a CHECKSUM_INF carries (target, high byte, low byte).
std::optional<std::uint16_t> ChecksumOf(std::span<const std::uint8_t> payload) {
  if (payload.size() < 3) return std::nullopt;
  return static_cast<std::uint16_t>(payload[1] << 8 | payload[2]);
}

bool IsSocket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

std::uint16_t ImageSum(std::span<const std::uint8_t> image) {
  unsigned sum = 0;
  for (const std::uint8_t byte : image) sum += byte;
  return static_cast<std::uint16_t>(sum);
}

SimulatedExchange::SimulatedExchange(platform::UniqueFd link, Script script, int data_listen_fd)
    : script_(std::move(script)),
      link_(std::move(link)),
      link_is_socket_(IsSocket(link_.Get())),
      data_listen_fd_(data_listen_fd),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      silent_left_(script_.silent_answers) {
  if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
  // Writes must never block the thread past a Stop: they wait in poll with the wake-up.
  const int flags = ::fcntl(link_.Get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(link_.Get(), F_SETFL, flags | O_NONBLOCK);
}

SimulatedExchange::~SimulatedExchange() { Stop(); }

void SimulatedExchange::Start() {
  const std::lock_guard lock(lifecycle_mutex_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void SimulatedExchange::Stop() {
  const std::lock_guard lock(lifecycle_mutex_);
  const std::uint64_t one = 1;
  (void)platform::RetryAfterSignal([&] { return ::write(wake_.Get(), &one, sizeof one); });
  if (thread_.joinable()) thread_.join();
}

void SimulatedExchange::DropLink() {
  {
    const std::lock_guard lock(mutex_);
    drop_asked_ = true;
  }
  const std::uint64_t one = 1;
  (void)platform::RetryAfterSignal([&] { return ::write(wake_.Get(), &one, sizeof one); });
}

sim::Record SimulatedExchange::Record() const {
  const std::lock_guard lock(mutex_);
  return record_;
}

bool SimulatedExchange::WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                                std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, real_timeout, [&] { return predicate(record_); });
}

bool SimulatedExchange::WaitForFrames(std::size_t count, std::chrono::milliseconds real_timeout) const {
  return WaitFor([count](const sim::Record& record) { return record.frames.size() >= count; }, real_timeout);
}

bool SimulatedExchange::WaitForEnd(std::chrono::milliseconds real_timeout) const {
  return WaitFor([](const sim::Record& record) { return record.ended; }, real_timeout);
}

bool WaitForCurrent(const std::function<std::shared_ptr<SimulatedExchange>()>& current,
                    const std::function<bool(const sim::Record&)>& predicate, std::chrono::milliseconds real_timeout) {
  const auto end = std::chrono::steady_clock::now() + real_timeout;
  // The exchange may change while we wait: look again at the current one every slice.
  constexpr std::chrono::milliseconds kSlice{20};
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const auto slice = std::clamp(left, std::chrono::milliseconds(0), kSlice);
    if (const std::shared_ptr<SimulatedExchange> exchange = current()) {
      if (exchange->WaitFor(predicate, slice)) return true;
    } else {
      if (predicate(sim::Record{})) return true;
      std::this_thread::sleep_for(slice);
    }
    if (left.count() <= 0) return false;
  }
}

void SimulatedExchange::Run() {
  bool running = true;
  if (!script_.console_login) {
    console_ = Console::kLoggedIn;
    // Without a console the exchange opens the negotiation as soon as the link is up.
    if (script_.send_nego_start && !script_.mute) running = SendFrame(ToBytes(BuildFrame(CLASS_CONTROL, NEGO_START)));
  }

  std::array<std::uint8_t, 512> buffer{};
  while (running) {
    std::array<pollfd, 2> waiting{{{link_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}}};
    const int ready = platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); });
    if (ready < 0) {
      Update([](sim::Record& record) { record.link_lost = true; });
      break;
    }
    if (waiting[1].revents != 0) break;
    if (waiting[0].revents == 0) continue;
    const ssize_t n = platform::RetryAfterSignal([&] { return ::read(link_.Get(), buffer.data(), buffer.size()); });
    if (n > 0) {
      running = TakeBytes(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EAGAIN) {
      // End of file, or EIO from a pseudo-terminal whose every slave is closed.
      Update([](sim::Record& record) { record.link_lost = true; });
      running = false;
    }
  }

  bool drop = false;
  {
    const std::lock_guard lock(mutex_);
    drop = drop_asked_;
  }
  if (drop && link_) {
    CloseLink();
    Update([](sim::Record& record) { record.link_dropped = true; });
  }
  Update([](sim::Record& record) { record.ended = true; });
}

bool SimulatedExchange::TakeBytes(std::span<const std::uint8_t> bytes) {
  Update([&](sim::Record& record) { record.bytes_received += bytes.size(); });
  if (script_.usb_console) return TakeUsbBytes(bytes);
  Bytes rest(bytes.begin(), bytes.end());
  while (!rest.empty()) {
    if (console_ != Console::kLoggedIn) {
      std::size_t used = 0;
      while (used < rest.size() && console_ != Console::kLoggedIn) {
        const std::uint8_t byte = rest[used++];
        Update([byte](sim::Record& record) { record.console_bytes.push_back(byte); });
        if (!TakeConsoleByte(byte)) return false;
      }
      rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(used));
      continue;
    }
    reader_.Append(rest);
    rest.clear();
    while (console_ == Console::kLoggedIn) {
      std::optional<Bytes> frame = reader_.Next();
      Update([this](sim::Record& record) { record.bytes_outside_frames = reader_.Skipped(); });
      if (!frame) break;
      if (!TakeFrame(*frame)) return false;
    }
    // The service ended and the console is back: what followed the last frame is console input.
    if (console_ != Console::kLoggedIn) rest = reader_.TakePending();
  }
  return true;
}

// Over USB everything the PC sends is framed: console input comes in wrappers, whose text is
// typed on the console while it waits for a login. A maintenance frame before the login is
// recorded and left unanswered, as a console ignores it; a wrapper after the login is recorded
// and left unanswered like any frame the exchange does not know.
bool SimulatedExchange::TakeUsbBytes(std::span<const std::uint8_t> bytes) {
  reader_.Append(bytes);
  while (std::optional<Bytes> frame = reader_.Next()) {
    Update([this](sim::Record& record) { record.bytes_outside_frames = reader_.Skipped(); });
    const bool wrapper = PcFrameReader::IsConsoleWrapper((*frame)[1], (*frame)[2]);
    if (console_ == Console::kLoggedIn) {
      if (!TakeFrame(*frame)) return false;
      continue;
    }
    if (!wrapper) {
      Update([&frame](sim::Record& record) { record.frames.push_back(*frame); });
      continue;
    }
    for (auto byte = frame->begin() + 5; byte != frame->end() - 1 && console_ != Console::kLoggedIn; ++byte) {
      const std::uint8_t text_byte = *byte;
      Update([text_byte](sim::Record& record) { record.console_bytes.push_back(text_byte); });
      if (!TakeConsoleByte(text_byte)) return false;
    }
  }
  Update([this](sim::Record& record) { record.bytes_outside_frames = reader_.Skipped(); });
  return true;
}

bool SimulatedExchange::TakeConsoleByte(std::uint8_t byte) {
  if (byte != kCr) {
    if (console_ == Console::kAwaitPassword) console_line_.push_back(static_cast<char>(byte));
    return true;
  }
  // An empty line asks for the prompt, before a login and after one.
  if (console_ == Console::kAwaitEnter || console_line_.empty()) {
    console_ = Console::kAwaitPassword;
    console_line_.clear();
    if (MeetsCut(Request::kConsoleEnter)) {
      Cut();
      return false;
    }
    return TakeSilence(Request::kConsoleEnter) || SendPrompt();
  }
  const std::string line = std::exchange(console_line_, {});
  if (line == script_.console_password) {
    console_ = Console::kLoggedIn;
    Update([](sim::Record& record) { ++record.console_logins; });
    if (script_.mute) return true;
    if (script_.echo_password_split && !EchoPassword(line)) return false;
    if (!script_.send_nego_start) return true;
    return SendFrame(ToBytes(BuildFrame(CLASS_CONTROL, NEGO_START)));
  }
  Update([&line](sim::Record& record) { record.wrong_console_passwords.push_back(line); });
  return script_.mute || SendPrompt();
}

bool SimulatedExchange::TakeFrame(const Bytes& frame) {
  ++frames_received_;
  Update([&frame](sim::Record& record) { record.frames.push_back(frame); });
  if (remove_after_frames_ > 0 && frames_received_ == static_cast<std::size_t>(remove_after_frames_) &&
      remove_device_) {
    remove_device_();
    return false;
  }
  if (script_.drop_link_after_frames > 0 &&
      frames_received_ == static_cast<std::size_t>(script_.drop_link_after_frames)) {
    CloseLink();
    Update([](sim::Record& record) { record.link_dropped = true; });
    return false;
  }

  const std::uint8_t frame_class = frame[1];
  const std::uint8_t type = frame[2];
  const std::span<const std::uint8_t> payload = PayloadOf(frame);

  if (frame_class == CLASS_SERVICE_END && type == SERVICE_END_INF) {
    if (MeetsCut(Request::kServiceEnd)) {
      Cut();
      return false;
    }
    if (payload.size() >= 2) {
      const ServiceEnd end{payload[0], payload[1]};
      Update([end](sim::Record& record) { record.service_end = end; });
    }
    // The maintenance session is over; the next one logs in at the console again.
    if (script_.console_login) {
      console_ = Console::kAwaitEnter;
      console_line_.clear();
    }
    return true;
  }

  const std::optional<Request> request = Classify(frame);
  if (!request) return true;
  NoteRequest(*request, payload);
  if (*request == Request::kPassword && script_.echo_password_request_split && !script_.mute && !EchoFrame(frame)) {
    return false;
  }
  const bool cut = MeetsCut(*request);
  if (cut && !script_.cut->at_data_start) {
    Cut();
    return false;
  }
  if (TakeSilence(*request)) return true;
  if (script_.close_instead_of_answer.contains(*request)) {
    HangUp();
    return false;
  }

  const std::optional<SequencedAnswer> scripted = ScriptedAnswer(*request);
  if (scripted && !*scripted) return true;  // a silence of the sequence
  Bytes answer;
  if (scripted) {
    const Answer& replacement = **scripted;
    answer = replacement.payload ? ToBytes(BuildDataFrame(frame_class, replacement.type, *replacement.payload))
                                 : ToBytes(BuildFrame(frame_class, replacement.type));
  } else {
    answer = UsualAnswer(*request, frame);
  }
  if (*request == Request::kServiceStart && answer[2] == START_ACK) {
    started_service_ = payload.empty() ? std::uint8_t{0} : payload[0];
  }
  const bool data_phase = script_.data_phase && OpensDataPhase(*request, answer) && !cut;
  const bool close_after = script_.close_after_answer.contains(*request);
  const auto stray = script_.frame_before_answer.find(*request);
  const std::span<const std::uint8_t> before =
      stray != script_.frame_before_answer.end() ? std::span<const std::uint8_t>(stray->second) : std::span<const std::uint8_t>();
  if (!SendFrame(answer, close_after && !data_phase, before)) return false;
  if (cut) {
    if (OpensDataPhase(*request, answer)) AwaitThePcsBytes();
    Cut();
    return false;
  }

  if (data_phase) {
    RunDataPhase(started_service_);
    if (!link_) return false;  // the phase cut the link
  }
  if (*request == Request::kFlashUp && answer[2] == FLASH_UP_ACK) RestartToFlash();
  if (close_after) {
    HangUp();
    return false;
  }
  return !StopAsked();
}

// The exchange restarts to flash its new software: the next session logs in at the console again
// and meets an exchange whose scripted sequences start over.
void SimulatedExchange::RestartToFlash() {
  if (script_.console_login) {
    console_ = Console::kAwaitEnter;
    console_line_.clear();
  }
  sequence_used_.clear();
  started_service_ = 0;
}

void SimulatedExchange::NoteRequest(Request request, std::span<const std::uint8_t> payload) {
  switch (request) {
    case Request::kDatabaseInfo:
      if (payload.size() >= 8) {
        block_address_ = Be32(payload.first(4));
        block_size_ = Be32(payload.subspan(4, 4));
      }
      break;
    case Request::kChecksum:
      if (const std::optional<std::uint16_t> asked = ChecksumOf(payload)) {
        Update([asked](sim::Record& record) { record.checksums_asked.push_back(*asked); });
      }
      break;
    case Request::kBootRomCheck: Update([](sim::Record& record) { ++record.boot_rom_checks; }); break;
    case Request::kRestart: Update([](sim::Record& record) { ++record.restarts; }); break;
    case Request::kFlashUp: Update([](sim::Record& record) { ++record.flash_ups; }); break;
    default: break;
  }
}

std::optional<SequencedAnswer> SimulatedExchange::ScriptedAnswer(Request request) {
  if (const auto sequence = script_.answer_sequences.find(request); sequence != script_.answer_sequences.end()) {
    const std::size_t n = sequence_used_[request]++;
    if (n < sequence->second.size()) return sequence->second[n];
  }
  if (const auto replacement = script_.answers.find(request); replacement != script_.answers.end()) {
    return SequencedAnswer(replacement->second);
  }
  return std::nullopt;
}

bool SimulatedExchange::OpensDataPhase(Request request, const Bytes& answer) const {
  const std::uint8_t type = answer[2];
  // The database services move their block right after START_ACK. The upgrade starts with the
  // boot-ROM check, and the exchange takes the image after confirming it, and again after each
  // restart it agreed to.
  if (request == Request::kServiceStart) {
    return type == START_ACK && (started_service_ != SERVICE_SW_UPGRADE || script_.upgrade_data_after_start);
  }
  if (started_service_ != SERVICE_SW_UPGRADE) return false;
  return (request == Request::kBootRomCheck && type == CHECKSUM_ACK) ||
         (request == Request::kRestart && type == RESTART_ACK);
}

void SimulatedExchange::RunDataPhase(std::uint8_t service) {
  const bool upgrade = service == SERVICE_SW_UPGRADE;
  Bytes received;
  DataPhase call;
  call.link_fd = link_.Get();
  call.stop_fd = wake_.Get();
  call.block_address = block_address_;
  call.block_size = block_size_;
  call.service = service;
  call.upload = service != SERVICE_DB_DOWNLOAD;
  call.data_listen_fd = data_listen_fd_;
  call.remove_device = remove_device_;
  call.cut_link = [this] { Cut(); };
  call.take_upload = [&received](std::span<const std::uint8_t> bytes) {
    received.insert(received.end(), bytes.begin(), bytes.end());
  };
  Bytes handed_back;
  call.hand_back = [&handed_back](std::span<const std::uint8_t> bytes) {
    handed_back.insert(handed_back.end(), bytes.begin(), bytes.end());
  };
  script_.data_phase(call);
  reader_.Append(handed_back);
  if (upgrade) image_sum_ = ImageSum(received);
  Update([&](sim::Record& record) {
    ++record.data_phases;
    if (upgrade) record.images.push_back(std::move(received));
  });
}

std::optional<Request> SimulatedExchange::Classify(const Bytes& frame) const {
  const std::uint8_t frame_class = frame[1];
  const std::uint8_t type = frame[2];
  if (frame_class == CLASS_CONTROL) {
    switch (type) {
      case PASSWORD_REQ: return Request::kPassword;
      case SERVICE_REQ: return Request::kService;
      case VERSION_REQ: return Request::kVersion;
      case DATABASE_INF: return Request::kDatabaseInfo;
      case SERVICE_START_REQ: return Request::kServiceStart;
      default: return std::nullopt;
    }
  }
  if (IsServiceClass(frame_class)) {
    switch (type) {
      case CHECKSUM_INF:
        // The target is the payload's first byte; a frame without one is no request.
        if (PayloadOf(frame).empty()) return std::nullopt;
        return PayloadOf(frame)[0] == CHECKSUM_TARGET_BOOT_ROM ? Request::kBootRomCheck : Request::kChecksum;
      case RESTART_REQ: return Request::kRestart;
      case FLASH_UP_REQ: return Request::kFlashUp;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

Bytes SimulatedExchange::UsualAnswer(Request request, const Bytes& frame) const {
  const std::uint8_t frame_class = frame[1];
  const std::span<const std::uint8_t> payload = PayloadOf(frame);
  const std::uint8_t first = payload.empty() ? 0 : payload[0];
  // The exchange's answers carry what they answer: the service, the checksum's target, the
  // restart code.
  const std::uint8_t answered[] = {first};
  switch (request) {
    case Request::kPassword: {
      const AdminPassword& expected = script_.admin_password;
      const bool right = expected[0] == 0 ? payload.empty()
                                          : std::ranges::equal(payload, std::span<const std::uint8_t>(expected));
      return ToBytes(BuildFrame(CLASS_CONTROL, right ? PASSWORD_ACK : PASSWORD_NACK));
    }
    case Request::kService: {
      const std::uint8_t service[] = {first};
      return ToBytes(BuildDataFrame(CLASS_CONTROL, script_.nack_service ? SERVICE_NACK : SERVICE_ACK, service));
    }
    case Request::kVersion:
      return ToBytes(BuildDataFrame(CLASS_CONTROL, VERSION_INF, AsBytes(script_.version_text)));
    case Request::kDatabaseInfo: {
      // Echoes the block's address and size.
      Bytes echo(8, 0);
      std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), echo.size()), echo.begin());
      return ToBytes(BuildDataFrame(CLASS_CONTROL, DATABASE_RES, echo));
    }
    case Request::kServiceStart:
      return ToBytes(BuildDataFrame(CLASS_CONTROL, START_ACK, answered));
    case Request::kBootRomCheck:
      return ToBytes(BuildDataFrame(frame_class, CHECKSUM_ACK, answered));
    case Request::kChecksum: {
      // The exchange compares the PC's sum with its own of the image it holds.
      const std::optional<std::uint16_t> asked = ChecksumOf(payload);
      const bool same = !script_.data_phase || (asked && image_sum_ == asked);
      return ToBytes(BuildDataFrame(frame_class, same ? CHECKSUM_ACK : CHECKSUM_NACK, answered));
    }
    case Request::kRestart:
      return ToBytes(BuildDataFrame(frame_class, RESTART_ACK, answered));
    case Request::kFlashUp:
      return ToBytes(BuildFrame(frame_class, FLASH_UP_ACK));
    case Request::kConsoleEnter:
    case Request::kServiceEnd:
      break;
  }
  return {};
}

bool SimulatedExchange::TakeSilence(Request request) {
  if (script_.mute) return true;
  const auto left = silent_left_.find(request);
  if (left == silent_left_.end() || left->second <= 0) return false;
  --left->second;
  return true;
}

bool SimulatedExchange::SendPrompt() {
  if (!PauseUnlessStopped(script_.answer_delay)) return false;
  Update([](sim::Record& record) { ++record.prompts_sent; });
  if (!script_.split_prompt) return WriteConsole(kPrompt);
  // Some consoles print the prompt in two pieces; the PC must find it across its reads.
  return WriteConsole(kPrompt.substr(0, kPromptSplitAt)) && PauseUnlessStopped(script_.prompt_split_pause) &&
         WriteConsole(kPrompt.substr(kPromptSplitAt));
}

bool SimulatedExchange::WriteConsole(std::string_view text) {
  if (!script_.usb_console) return WriteLink(AsBytes(text));
  Bytes wrapper{STX, CLASS_USB_CONSOLE, kConsoleTextWrapper, static_cast<std::uint8_t>(text.size() >> 8),
                static_cast<std::uint8_t>(text.size() & 0xFF)};
  wrapper.insert(wrapper.end(), text.begin(), text.end());
  wrapper.push_back(ETX);
  if (!script_.split_frames) return WriteLink(wrapper);
  // One wrapper over two packets: the PC must join it across two reads.
  const std::span<const std::uint8_t> all(wrapper);
  const std::size_t cut = wrapper.size() / 2;
  return WriteLink(all.first(cut)) && PauseUnlessStopped(script_.split_pause) && WriteLink(all.subspan(cut));
}

// A console that echoes what is typed sends the password back: in two pieces when the line splits
// it between two of the PC's reads.
bool SimulatedExchange::EchoPassword(const std::string& line) {
  const std::string echo = line + "\r\n";
  const std::size_t split = std::min(*script_.echo_password_split, line.size());
  if (split == 0) return WriteConsole(echo);
  return WriteConsole(std::string_view(echo).substr(0, split)) && PauseUnlessStopped(script_.prompt_split_pause) &&
         WriteConsole(std::string_view(echo).substr(split));
}

// A line that echoes sends the PC's frame back, in two pieces when the line splits it between two
// of the PC's reads.
bool SimulatedExchange::EchoFrame(std::span<const std::uint8_t> frame) {
  const std::size_t split = std::min(*script_.echo_password_request_split, frame.size());
  if (split == 0) return WriteLink(frame);
  return WriteLink(frame.first(split)) && PauseUnlessStopped(script_.prompt_split_pause) &&
         WriteLink(frame.subspan(split));
}

bool SimulatedExchange::SendFrame(std::span<const std::uint8_t> frame, bool last, std::span<const std::uint8_t> before) {
  // Over USB each write is a packet of the link, and a packet carries one frame.
  if (!before.empty() && script_.usb_console) {
    if (!WriteFrame(before, false, {})) return false;
    if (!WriteFrame(frame, last, {})) return false;
  } else if (!WriteFrame(frame, last, before)) {
    return false;
  }
  Update([frame, before](sim::Record& record) {
    if (!before.empty()) record.frames_sent.emplace_back(before.begin(), before.end());
    record.frames_sent.emplace_back(frame.begin(), frame.end());
  });
  return true;
}

bool SimulatedExchange::WriteFrame(std::span<const std::uint8_t> frame, bool last, std::span<const std::uint8_t> before) {
  if (!PauseUnlessStopped(script_.answer_delay)) return false;
  Bytes bytes = script_.garbage_before_frames;
  bytes.insert(bytes.end(), before.begin(), before.end());
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  // Corked, the last frame waits in the socket until the hang-up sends it with the FIN: the PC
  // reads the frame and the end of the stream together, never the end first.
  const auto cork_if_last = [&] {
    if (last && link_is_socket_) {
      const int on = 1;
      (void)::setsockopt(link_.Get(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
  };
  if (!script_.split_frames) {
    cork_if_last();
    return WriteLink(bytes);
  }
  // A frame in two TCP segments: the PC must put it together across its reads. The cut falls
  // inside the frame itself, behind any garbage.
  const std::size_t cut = script_.garbage_before_frames.size() + frame.size() / 2;
  const std::span<const std::uint8_t> all(bytes);
  if (!WriteLink(all.first(cut)) || !PauseUnlessStopped(script_.split_pause)) return false;
  cork_if_last();
  return WriteLink(all.subspan(cut));
}

bool SimulatedExchange::WriteLink(std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = platform::RetryAfterSignal([&] {
      return link_is_socket_ ? ::send(link_.Get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL)
                             : ::write(link_.Get(), bytes.data() + written, bytes.size() - written);
    });
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN) break;
    // The far end is not reading: wait for room, or for a Stop.
    std::array<pollfd, 2> waiting{{{link_.Get(), POLLOUT, 0}, {wake_.Get(), POLLIN, 0}}};
    const int ready = platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); });
    if (ready < 0 || (waiting[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    if (waiting[1].revents != 0) return false;
  }
  if (written == bytes.size()) return true;
  Update([](sim::Record& record) { record.link_lost = true; });
  return false;
}

bool SimulatedExchange::PauseUnlessStopped(platform::Millis protocol) {
  const platform::Deadline deadline(protocol);
  while (!deadline.Expired()) {
    pollfd waiting{wake_.Get(), POLLIN, 0};
    const int ready = platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, deadline.RemainingPollMs()); });
    if (ready != 0) return false;
  }
  return true;
}

bool SimulatedExchange::StopAsked() const {
  pollfd waiting{wake_.Get(), POLLIN, 0};
  return platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, 0); }) != 0;
}

void SimulatedExchange::CloseLink() { link_.Reset(); }

bool SimulatedExchange::MeetsCut(Request at) {
  if (!script_.cut || script_.cut->at != at) return false;
  return ++cut_meetings_[at] == script_.cut->nth;
}

void SimulatedExchange::AwaitThePcsBytes() {
  std::array<pollfd, 2> waiting{{{link_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}}};
  (void)platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); });
}

void SimulatedExchange::Cut() {
  if (remove_device_) {
    remove_device_();
    return;
  }
  CloseLink();
  Update([](sim::Record& record) { record.link_dropped = true; });
}

void SimulatedExchange::HangUp() {
  if (link_is_socket_) {
    (void)::shutdown(link_.Get(), SHUT_WR);
    // Bytes of the PC's that were never read would turn the close into a reset, which can throw
    // away what the PC has not read yet: take them first.
    std::array<std::uint8_t, 512> unread{};
    while (platform::RetryAfterSignal([&] { return ::recv(link_.Get(), unread.data(), unread.size(), MSG_DONTWAIT); }) > 0) {
    }
  }
  CloseLink();
  Update([](sim::Record& record) { record.link_dropped = true; });
}

}  // namespace sim
