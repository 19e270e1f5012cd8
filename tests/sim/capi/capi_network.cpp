#include "sim/capi/capi_network.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/syscall.h"
#include "sim/capi/capi_sim_wire.h"
#include "sim/capi/capi_wire.h"

namespace sim {
namespace {

namespace wire = capi_wire;

constexpr std::uint16_t kApplId = 1;
constexpr std::uint8_t kConnect = 0x02, kConnectActive = 0x03, kDisconnect = 0x04, kListen = 0x05, kAlert = 0x01,
                       kInfo = 0x08, kConnectB3 = 0x82, kConnectB3Active = 0x83, kDisconnectB3 = 0x84,
                       kDataB3 = 0x86;
constexpr std::uint8_t kReq = 0x80, kConf = 0x81, kInd = 0x82, kResp = 0x83;
// A query's connection sends its question at once; this only bounds a broken client.
constexpr int kQuestionWaitMs = 2000;

bool SendPacket(int fd, const wire::Record& record, const CapiBytes& message = {}, const CapiBytes& data = {}) {
  CapiBytes packet(sizeof record);
  std::memcpy(packet.data(), &record, sizeof record);
  packet.insert(packet.end(), message.begin(), message.end());
  packet.insert(packet.end(), data.begin(), data.end());
  return platform::RetryAfterSignal([&] { return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL); }) >= 0;
}

CapiBytes Conf(std::uint8_t command, std::uint16_t number, std::uint32_t address, std::uint16_t info) {
  CapiWireWriter writer(kApplId, command, kConf, number);
  writer.Dword(address).Word(info);
  return writer.Bytes();
}

}  // namespace

std::chrono::nanoseconds BChannelTime(std::size_t block_bytes, int bits_per_second) {
  if (bits_per_second <= 0) return std::chrono::nanoseconds(0);
  constexpr std::size_t kHdlcBytes = 3;  // a flag and the 16-bit frame check
  const auto bits = static_cast<std::int64_t>((block_bytes + kHdlcBytes) * 8);
  return std::chrono::nanoseconds(bits * 1'000'000'000 / bits_per_second);
}

CapiNetwork::CapiNetwork(CapiNetworkScript script) : script_(std::move(script)) {
  char folder[] = "/tmp/capi-sim-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = folder;
  path_ = folder_ + "/capi";
  listener_ = platform::UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  if (!listener_ || ::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.Get(), 8) != 0) {
    throw std::runtime_error("capi sim socket");
  }
  wake_ = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ::setenv(wire::kSocketVariable, path_.c_str(), 1);
  server_ = std::thread([this] { Serve(); });
}

CapiNetwork::~CapiNetwork() {
  {
    const std::lock_guard lock(lock_);
    stop_ = true;
  }
  const std::uint64_t one = 1;
  static_cast<void>(::write(wake_.Get(), &one, sizeof one));
  server_.join();
  ::unsetenv(wire::kSocketVariable);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void CapiNetwork::Serve() {
  for (;;) {
    int application = -1;
    {
      const std::lock_guard lock(lock_);
      if (stop_) return;
      application = application_.Get();
    }
    pollfd entries[3] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}, {application, POLLIN, 0}};
    if (platform::RetryAfterSignal([&] { return ::poll(entries, application >= 0 ? 3 : 2, -1); }) <= 0) continue;
    if ((entries[0].revents & POLLIN) != 0) {
      platform::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) ServeQuery(client.Release());
    }
    if (application >= 0 && entries[2].revents != 0) {
      CapiBytes packet;
      if (!wire::ReceivePacket(application, packet, 0)) {
        // The application released CAPI (or went away).
        const std::lock_guard lock(lock_);
        application_.Reset();
        changed_.notify_all();
        continue;
      }
      const CapiWireReader reader(packet.data() + sizeof(wire::Record));
      const std::size_t length = reader.Header().length;
      const CapiBytes message(packet.begin() + sizeof(wire::Record), packet.begin() + sizeof(wire::Record) + length);
      const CapiBytes data(packet.begin() + sizeof(wire::Record) + length, packet.end());
      const std::lock_guard lock(lock_);
      HandlePut(message, data);
    }
  }
}

void CapiNetwork::ServeQuery(int raw_fd) {
  platform::UniqueFd fd(raw_fd);
  CapiBytes packet;
  if (!wire::ReceivePacket(fd.Get(), packet, kQuestionWaitMs)) return;
  wire::Record question;
  std::memcpy(&question, packet.data(), sizeof question);
  const std::lock_guard lock(lock_);
  wire::Record answer{wire::Kind::kAnswer, 0, {}};
  switch (question.kind) {
    case wire::Kind::kInstalled:
      answer.code = script_.installed ? 0 : 0x1009;
      SendPacket(fd.Get(), answer);
      return;
    case wire::Kind::kProfile: {
      CapiBytes profile(64, 0);
      const unsigned controller = question.values[0];
      if (controller == 0) {
        profile[0] = static_cast<std::uint8_t>(script_.controllers);
      } else if (static_cast<int>(controller) <= script_.controllers) {
        profile[2] = static_cast<std::uint8_t>(script_.b_channels);
      } else {
        answer.code = 0x2002;  // illegal controller
      }
      SendPacket(fd.Get(), answer, profile);
      return;
    }
    case wire::Kind::kVersion:
      answer.values[0] = 2;
      answer.values[1] = 0;
      answer.values[2] = 1;
      answer.values[3] = 0;
      SendPacket(fd.Get(), answer);
      return;
    case wire::Kind::kRegister:
      answer.code = script_.installed ? script_.register_error : 0x1009;
      answer.values[0] = answer.code == 0 ? kApplId : 0;
      answer.values[1] = script_.refuse_connect_put ? kConnect : 0;
      SendPacket(fd.Get(), answer);
      if (answer.code == 0) {
        application_ = std::move(fd);
        changed_.notify_all();
      }
      return;
    default:
      return;
  }
}

void CapiNetwork::Deliver(const CapiBytes& message, const CapiBytes& data) {
  if (!application_) return;
  SendPacket(application_.Get(), {wire::Kind::kMessage, 0, {}}, message, data);
}

void CapiNetwork::HandlePut(const CapiBytes& message, const CapiBytes& data) {
  received_.push_back(message);
  changed_.notify_all();
  const CapiWireReader reader(message.data());
  const CapiHeader& header = reader.Header();
  const std::uint32_t address = reader.Dword(8).value_or(0);
  if (header.subcommand == kReq && header.command == kDataB3) {
    blocks_.push_back({data, Crossed(data.size(), up_line_free_)});
    changed_.notify_all();
  }
  if (silent_) return;
  if (header.subcommand == kResp) {
    if (header.command == kConnectB3Active) call_up_ = true;
    return;
  }
  if (header.subcommand != kReq) return;
  switch (header.command) {
    case kListen:
      Deliver(Conf(kListen, header.number, address, address >= 1 && static_cast<int>(address) <= script_.controllers ? 0 : 0x2002));
      return;
    case kAlert:
      Deliver(Conf(kAlert, header.number, address, 0));
      return;
    case kConnect: {
      if (script_.refuse_connect_info != 0) {
        Deliver(Conf(kConnect, header.number, address, script_.refuse_connect_info));
        return;
      }
      plci_ = (address & 0x7F) | (static_cast<std::uint32_t>(next_number_++ & 0xFF) << 8);
      Deliver(Conf(kConnect, header.number, plci_, 0));
      std::string called;
      if (const auto number = reader.Struct(14); number && number->size() > 2) {
        called.assign(number->begin() + 2, number->end());
      }
      if (script_.refuse_reason != 0 || called != script_.answering_number) {
        CapiWireWriter indication(kApplId, kDisconnect, kInd, next_number_++);
        indication.Dword(plci_).Word(script_.refuse_reason != 0 ? script_.refuse_reason : script_.unanswered_reason);
        Deliver(indication.Bytes());
        return;
      }
      CapiWireWriter active(kApplId, kConnectActive, kInd, next_number_++);
      active.Dword(plci_).EmptyStructs(3);
      Deliver(active.Bytes());
      return;
    }
    case kConnectB3: {
      ncci_ = address | 0x10000;
      Deliver(Conf(kConnectB3, header.number, ncci_, 0));
      if (!script_.b3_link_comes_up) return;
      CapiWireWriter active(kApplId, kConnectB3Active, kInd, next_number_++);
      active.Dword(ncci_).EmptyStructs(1);
      Deliver(active.Bytes());
      return;
    }
    case kDataB3: {
      ++data_requests_;
      if (script_.unconfirmed_from_block > 0 && data_requests_ >= script_.unconfirmed_from_block) return;
      CapiWireWriter conf(kApplId, kDataB3, kConf, header.number);
      conf.Dword(address).Word(reader.Word(18).value_or(0)).Word(script_.data_conf_info);
      Deliver(conf.Bytes());
      return;
    }
    case kDisconnectB3: {
      if (script_.ignores_hang_up) return;
      Deliver(Conf(kDisconnectB3, header.number, address, 0));
      call_up_ = false;
      CapiWireWriter indication(kApplId, kDisconnectB3, kInd, next_number_++);
      indication.Dword(address).Word(0).EmptyStructs(1);
      Deliver(indication.Bytes());
      return;
    }
    case kDisconnect: {
      if (script_.ignores_hang_up) return;
      Deliver(Conf(kDisconnect, header.number, address, 0));
      call_up_ = false;
      CapiWireWriter indication(kApplId, kDisconnect, kInd, next_number_++);
      indication.Dword(address).Word(0);
      Deliver(indication.Bytes());
      return;
    }
    case kInfo:
      Deliver(Conf(kInfo, header.number, address, 0));
      return;
    default:
      return;
  }
}

void CapiNetwork::SendBlock(const CapiBytes& block) {
  std::unique_lock lock(lock_);
  const auto crossed = Crossed(block.size(), down_line_free_);
  if (crossed > std::chrono::steady_clock::now()) {
    // The far end's blocks come one at a time from one thread: it waits while the line carries this one.
    lock.unlock();
    std::this_thread::sleep_until(crossed);
    lock.lock();
  }
  CapiWireWriter indication(kApplId, kDataB3, kInd, next_number_++);
  // The library points Data (and Data64) at the block it hands over with the message.
  indication.Dword(ncci_).Dword(0).Word(static_cast<std::uint16_t>(block.size())).Word(next_number_).Word(0);
  if (sizeof(void*) > 4) indication.Qword(0);
  Deliver(indication.Bytes(), block);
}

std::chrono::steady_clock::time_point CapiNetwork::Crossed(std::size_t bytes,
                                                           std::chrono::steady_clock::time_point& line_free) const {
  const auto now = std::chrono::steady_clock::now();
  if (script_.b_channel_bits_per_second <= 0) return now;
  line_free = std::max(line_free, now) + BChannelTime(bytes, script_.b_channel_bits_per_second);
  return line_free;
}

bool CapiNetwork::WaitForCrossedBlock(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool()>& stop) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!blocks_.empty() && blocks_.front().crossed <= now) return true;
    if (stop() || now >= deadline) return false;
    changed_.wait_until(lock, blocks_.empty() ? deadline : std::min(deadline, blocks_.front().crossed));
  }
}

std::optional<CapiBytes> CapiNetwork::ReceiveBlock(std::chrono::milliseconds wait) {
  std::unique_lock lock(lock_);
  if (!WaitForCrossedBlock(lock, std::chrono::steady_clock::now() + wait, [] { return false; })) return std::nullopt;
  CapiBytes block = std::move(blocks_.front().bytes);
  blocks_.pop_front();
  return block;
}

std::optional<CapiBytes> CapiNetwork::ReceiveBlockOrCallChange(bool& call_up, std::chrono::milliseconds wait) {
  std::unique_lock lock(lock_);
  const bool crossed =
      WaitForCrossedBlock(lock, std::chrono::steady_clock::now() + wait, [&] { return call_up_ != call_up; });
  call_up = call_up_;
  if (!crossed) return std::nullopt;
  CapiBytes block = std::move(blocks_.front().bytes);
  blocks_.pop_front();
  return block;
}

void CapiNetwork::ClearCall(std::uint16_t reason_b3, std::uint16_t reason) {
  const std::lock_guard lock(lock_);
  call_up_ = false;
  changed_.notify_all();
  CapiWireWriter b3(kApplId, kDisconnectB3, kInd, next_number_++);
  b3.Dword(ncci_).Word(reason_b3).EmptyStructs(1);
  Deliver(b3.Bytes());
  CapiWireWriter call(kApplId, kDisconnect, kInd, next_number_++);
  call.Dword(plci_).Word(reason);
  Deliver(call.Bytes());
}

void CapiNetwork::OfferCall(const std::string& calling_number) {
  const std::lock_guard lock(lock_);
  CapiBytes calling{static_cast<std::uint8_t>(calling_number.size() + 2), 0x00, 0x80};
  calling.insert(calling.end(), calling_number.begin(), calling_number.end());
  CapiWireWriter offer(kApplId, kConnect, kInd, next_number_++);
  offer.Dword(0x0201).Word(2).EmptyStructs(1).Struct(calling).EmptyStructs(5).EmptyStructs(1);
  Deliver(offer.Bytes());
}

void CapiNetwork::SetSilent(bool silent) {
  const std::lock_guard lock(lock_);
  silent_ = silent;
}

std::vector<CapiBytes> CapiNetwork::Received() {
  const std::lock_guard lock(lock_);
  return received_;
}

bool CapiNetwork::WaitForPut(const std::function<bool(const std::vector<CapiBytes>&)>& pred,
                             std::chrono::milliseconds wait) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, wait, [&] { return pred(received_); });
}

bool CapiNetwork::CallUp() {
  const std::lock_guard lock(lock_);
  return call_up_;
}

bool CapiNetwork::Registered() {
  const std::lock_guard lock(lock_);
  return application_.Valid();
}

}  // namespace sim
