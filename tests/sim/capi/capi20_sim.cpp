// The simulated CAPI 2.0 library (libcapi20.so.3): the operations the ISDN link loads, with a
// controller and network that are the test's CapiNetwork at the Unix socket named by
// CAPI20_SIM_SOCKET (the wire is described in capi_sim_wire.h). The variable unset or nothing
// listening there: CAPI is not installed.
//
// It behaves as CAPI does for an application: put hands the message over and returns at once
// (the data block of a DATA_B3_REQ is copied then, as CAPI copies it); get never blocks, gives
// 0x1104 when nothing is waiting, and the message it gives stays valid until the next get (the
// data block of a DATA_B3_IND with it, its address in Data64 on 64-bit systems and in Data when it
// fits); waitformessage sleeps until a message is waiting or the time is up.
//
// Threads: every operation may be called from any thread; one lock guards the applications.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "sim/capi/capi_sim_wire.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace wire = sim::capi_wire;

// CAPI's own codes for what can go wrong here.
constexpr unsigned kNotInstalled = 0x1009;
constexpr unsigned kIllegalApplication = 0x1101;
constexpr unsigned kIllegalMessage = 0x1102;
constexpr unsigned kQueueFull = 0x1103;
constexpr unsigned kQueueEmpty = 0x1104;
constexpr unsigned kMessageLostOsError = 0x1108;

constexpr std::uint8_t kDataB3 = 0x86;
constexpr std::uint8_t kReq = 0x80;
constexpr std::uint8_t kInd = 0x82;
// DATA_B3 parameters after the 8-byte header and the 4-byte NCCI.
constexpr std::size_t kDataAt = 12;
constexpr std::size_t kDataLengthAt = 16;
constexpr std::size_t kData64At = 22;
constexpr std::size_t kData64MessageLength = 30;
// How long a query waits for the network's answer: only a hung test makes it matter.
constexpr int kAnswerWaitMs = 5000;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint64_t Le(const std::uint8_t* p, int width) {
  std::uint64_t value = 0;
  for (int i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}
void SetLe(std::uint8_t* p, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

platform::UniqueFd Connect() {
  const char* path = std::getenv(wire::kSocketVariable);
  if (path == nullptr) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return {};
  std::strcpy(address.sun_path, path);
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (platform::RetryAfterSignal(
          [&] { return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); }) != 0) {
    return {};
  }
  return fd;
}

bool Send(int fd, const wire::Record& record, const std::uint8_t* extra = nullptr, std::size_t extra_size = 0,
          const std::uint8_t* more = nullptr, std::size_t more_size = 0) {
  iovec parts[3] = {{const_cast<wire::Record*>(&record), sizeof record},
                    {const_cast<std::uint8_t*>(extra), extra_size},
                    {const_cast<std::uint8_t*>(more), more_size}};
  msghdr header{};
  header.msg_iov = parts;
  header.msg_iovlen = 3;
  return platform::RetryAfterSignal([&] { return ::sendmsg(fd, &header, MSG_NOSIGNAL); }) >= 0;
}

// A query on a connection of its own: the answer's record and the bytes after it.
bool Ask(const wire::Record& question, wire::Record& answer, std::vector<std::uint8_t>* extra = nullptr) {
  const platform::UniqueFd fd = Connect();
  std::vector<std::uint8_t> packet;
  if (!fd || !Send(fd.Get(), question) || !wire::ReceivePacket(fd.Get(), packet, kAnswerWaitMs)) return false;
  std::memcpy(&answer, packet.data(), sizeof answer);
  if (extra != nullptr) extra->assign(packet.begin() + sizeof answer, packet.end());
  return true;
}

struct Application {
  platform::UniqueFd fd;
  std::vector<std::uint8_t> current;  // the message last given out, its data block behind it
  std::uint8_t busy_command = 0;      // requests of this command are refused as busy (0: none)
};

std::mutex g_lock;
std::map<unsigned, Application> g_applications;

}  // namespace

SIM_EXPORT unsigned capi20_isinstalled(void) {
  wire::Record answer;
  if (!Ask({wire::Kind::kInstalled, 0, {}}, answer)) return kNotInstalled;
  return answer.code;
}

SIM_EXPORT unsigned capi20_register(unsigned max_logical_connections, unsigned max_data_blocks,
                                    unsigned max_data_length, unsigned* appl_id) {
  *appl_id = 0;
  platform::UniqueFd fd = Connect();
  std::vector<std::uint8_t> packet;
  const wire::Record question{wire::Kind::kRegister, 0, {max_logical_connections, max_data_blocks, max_data_length, 0}};
  if (!fd || !Send(fd.Get(), question) || !wire::ReceivePacket(fd.Get(), packet, kAnswerWaitMs)) return kNotInstalled;
  wire::Record answer;
  std::memcpy(&answer, packet.data(), sizeof answer);
  if (answer.code != 0) return answer.code;
  const std::lock_guard lock(g_lock);
  *appl_id = answer.values[0];
  Application& application = g_applications[*appl_id];
  application.fd = std::move(fd);
  application.busy_command = static_cast<std::uint8_t>(answer.values[1]);
  return 0;
}

SIM_EXPORT unsigned capi20_release(unsigned appl_id) {
  const std::lock_guard lock(g_lock);
  return g_applications.erase(appl_id) == 1 ? 0 : kIllegalApplication;
}

SIM_EXPORT unsigned capi20_put_message(unsigned appl_id, unsigned char* message) {
  const std::lock_guard lock(g_lock);
  const auto it = g_applications.find(appl_id);
  if (it == g_applications.end()) return kIllegalApplication;
  const std::uint16_t length = Le16(message);
  if (length < 12) return kIllegalMessage;
  if (it->second.busy_command != 0 && message[4] == it->second.busy_command && message[5] == kReq) return kQueueFull;
  const std::uint8_t* data = nullptr;
  std::size_t data_length = 0;
  if (message[4] == kDataB3 && message[5] == kReq && length >= kDataLengthAt + 2) {
    std::uint64_t address = Le(message + kDataAt, 4);
    if (length >= kData64MessageLength && sizeof(void*) > 4) address = Le(message + kData64At, 8);
    data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    data_length = Le16(message + kDataLengthAt);
    if (data == nullptr && data_length != 0) return kIllegalMessage;
  }
  if (!Send(it->second.fd.Get(), {wire::Kind::kPut, 0, {}}, message, length, data, data_length)) {
    return kMessageLostOsError;
  }
  return 0;
}

SIM_EXPORT unsigned capi20_get_message(unsigned appl_id, unsigned char** message) {
  const std::lock_guard lock(g_lock);
  const auto it = g_applications.find(appl_id);
  if (it == g_applications.end()) return kIllegalApplication;
  std::vector<std::uint8_t> packet;
  if (!wire::ReceivePacket(it->second.fd.Get(), packet, 0)) return kQueueEmpty;
  std::vector<std::uint8_t>& current = it->second.current;
  current.assign(packet.begin() + sizeof(wire::Record), packet.end());
  if (current.size() < 12) return kQueueEmpty;
  const std::uint16_t length = Le16(current.data());
  if (current[4] == kDataB3 && current[5] == kInd && current.size() > length) {
    // The block lies behind the message: point the message at it.
    const auto address = reinterpret_cast<std::uintptr_t>(current.data() + length);
    SetLe(current.data() + kDataAt, address <= 0xFFFFFFFFU ? address : 0, 4);
    if (length >= kData64MessageLength) SetLe(current.data() + kData64At, address, 8);
  }
  *message = current.data();
  return 0;
}

SIM_EXPORT unsigned capi20_waitformessage(unsigned appl_id, struct timeval* timeout) {
  int fd = -1;
  {
    const std::lock_guard lock(g_lock);
    const auto it = g_applications.find(appl_id);
    if (it == g_applications.end()) return kIllegalApplication;
    fd = it->second.fd.Get();
  }
  const int wait_ms =
      timeout == nullptr ? -1 : static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
  pollfd entry{fd, POLLIN, 0};
  return platform::RetryAfterSignal([&] { return ::poll(&entry, 1, wait_ms); }) > 0 ? 0 : kQueueEmpty;
}

SIM_EXPORT unsigned capi20_get_profile(unsigned controller, unsigned char* buffer) {
  wire::Record answer;
  std::vector<std::uint8_t> profile;
  if (!Ask({wire::Kind::kProfile, 0, {controller, 0, 0, 0}}, answer, &profile)) return kNotInstalled;
  if (answer.code == 0) std::memcpy(buffer, profile.data(), std::min<std::size_t>(profile.size(), 64));
  return answer.code;
}

SIM_EXPORT unsigned char* capi20_get_version(unsigned /*controller*/, unsigned char* buffer) {
  wire::Record answer;
  if (!Ask({wire::Kind::kVersion, 0, {}}, answer) || answer.code != 0) return nullptr;
  for (int i = 0; i < 4; ++i) SetLe(buffer + 4 * i, answer.values[i], 4);
  return buffer;
}

SIM_EXPORT int capi20_fileno(unsigned appl_id) {
  const std::lock_guard lock(g_lock);
  const auto it = g_applications.find(appl_id);
  return it == g_applications.end() ? -1 : it->second.fd.Get();
}
