// The simulated vendor USB library (libTOVE_BRIX.so): the eight operations of tove_brix_abi.h,
// with a "device" that is the simulated exchange at the Unix socket named by TOVE_BRIX_SIM_SOCKET
// (the wire is described in usb_sim_wire.h). Nothing listening there, or the variable unset: no
// device (hOpenDevice gives -1).
//
// It behaves as a USB device library does: one write is one packet; a read delivers one packet
// (a read shorter than the packet keeps the rest for the next read) and gives 0 when nothing came
// within about 10 ms; a pulled-out device first gets its notice written to the registered
// descriptor and only then fails the calls, so a caller that sees a call fail always finds the
// notice waiting. Faults only a library can make (a shortened write, a short or overlong read, an
// overlong write count, reads that never wait) are told by the exchange's side when the device
// opens.
//
// Compiled once and linked into the whole library and into one library per left-out operation, for
// the programs' missing-operation paths: each library's version script decides what it exports.
//
// Threads: every operation may be called from any thread; each open device has a monitor thread
// of its own (the control line and the device line's hang-up), joined by CloseDevice.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "links/usb/tove_brix_abi.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "sim/usb/usb_sim_wire.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace wire = sim::usb_wire;
using Clock = std::chrono::steady_clock;

constexpr int kReadWaitMs = 10;  // how long a read waits for a packet before it gives 0
constexpr std::size_t kMaxPacket = 65536;
// Real-time bounds of the handshakes with the exchange's side: they only matter when that side
// hangs, which a test sees as a failed open or a late close.
constexpr auto kWelcomeWait = std::chrono::seconds(5);
constexpr auto kAckWait = std::chrono::seconds(2);
// A read or write that found the device line gone waits this long for the monitor to take the
// removal in (notice first), then fails anyway.
constexpr auto kRemovalWait = std::chrono::seconds(1);

platform::UniqueFd Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (platform::RetryAfterSignal([&] { return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); }) != 0) {
    return {};
  }
  return fd;
}

bool SendPacket(int fd, const void* bytes, std::size_t size) {
  return platform::RetryAfterSignal([&] { return ::send(fd, bytes, size, MSG_NOSIGNAL); }) == static_cast<ssize_t>(size);
}

bool SendRecord(int fd, const wire::ControlRecord& record) { return SendPacket(fd, &record, sizeof record); }

// One control record within the time; false on a time-out, a hang-up or a malformed record.
bool ReceiveRecord(int fd, wire::ControlRecord& record, Clock::duration within) {
  pollfd waiting{fd, POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(within).count();
  if (platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, static_cast<int>(ms)); }) <= 0) return false;
  return platform::RetryAfterSignal([&] { return ::recv(fd, &record, sizeof record, MSG_DONTWAIT); }) ==
         static_cast<ssize_t>(sizeof record);
}

std::uint64_t NextToken() {
  static std::atomic<std::uint32_t> counter{0};
  return static_cast<std::uint64_t>(::getpid()) << 32 | ++counter;
}

class Device {
 public:
  Device(platform::UniqueFd data, platform::UniqueFd control, const sim::UsbLibraryFaults& faults)
      : data_(std::move(data)), control_(std::move(control)), faults_(faults),
        stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() { StopMonitor(); }

  [[nodiscard]] bool Start() {
    if (!stop_) return false;
    monitor_ = std::thread([this] { Monitor(); });
    return true;
  }

  int Read(unsigned char* buffer, int length) {
    if (buffer == nullptr || length < 0 || removed_) return -1;
    const std::lock_guard lock(read_mutex_);
    if (pending_begin_ == pending_end_) {
      const int got = ReceivePacket();
      if (got <= 0) return got;
    }
    const int number = ++reads_;
    std::size_t deliver = std::min(pending_end_ - pending_begin_, static_cast<std::size_t>(length));
    if (number == faults_.short_read) {
      deliver = std::min(deliver, static_cast<std::size_t>(std::max(faults_.short_read_bytes, 0)));
    }
    std::copy_n(packet_.begin() + static_cast<std::ptrdiff_t>(pending_begin_), deliver, buffer);
    pending_begin_ += deliver;
    if (number == faults_.overlong_read) return length + 1;
    return static_cast<int>(deliver);
  }

  int Write(const unsigned char* buffer, int length) {
    if (buffer == nullptr || length < 0 || removed_) return -1;
    const std::lock_guard lock(write_mutex_);
    const int number = ++writes_;
    std::size_t send = static_cast<std::size_t>(length);
    if (send >= faults_.shortened_from_length && IsShortened(++counted_writes_)) {
      send -= std::min(send, static_cast<std::size_t>(std::max(faults_.shortened_by, 0)));
    }
    if (!SendPacket(data_.Get(), buffer, send)) return FailAfterRemoval();
    if (number == faults_.overlong_write) return length + 1;
    return static_cast<int>(send);
  }

  unsigned int SendSetupPacket(const sim::UsbSetupPacket& setup) {
    wire::ControlRecord record;
    record.kind = wire::Kind::kSetupPacket;
    record.setup = setup;
    {
      const std::lock_guard lock(write_mutex_);
      record.setup.writes_before = static_cast<std::uint32_t>(writes_);
    }
    return RoundTrip(record) ? 0U : ~0U;
  }

  void Register(long notify_fd) {
    const std::lock_guard lock(notice_mutex_);
    notify_fd_ = notify_fd;
    // Pulled out before anybody listened: the notice is still owed.
    if (removal_seen_ && !noticed_) Notify();
  }

  // The orderly close: the exchange's side reads what was sent up to the line's end, and records
  // the close, before the close returns. A device that was pulled out has nobody left to tell.
  void Close() {
    if (!removed_) {
      closing_ = true;
      (void)::shutdown(data_.Get(), SHUT_WR);
      wire::ControlRecord record;
      record.kind = wire::Kind::kClose;
      (void)RoundTrip(record);
    }
    StopMonitor();
    (void)::shutdown(data_.Get(), SHUT_RDWR);
  }

 private:
  // Whether the counted write of this number is one of the shortened ones.
  [[nodiscard]] bool IsShortened(int counted) const {
    return faults_.shortened_write && counted >= *faults_.shortened_write &&
           counted - *faults_.shortened_write < faults_.shortened_writes;
  }

  // Waits for one packet; 1 when one is pending, 0 when none came, -1 when the device is gone.
  // A packet already waiting is taken at once, without a poll.
  int ReceivePacket() {
    const auto receive = [this] {
      return platform::RetryAfterSignal(
          [&] { return ::recv(data_.Get(), packet_.data(), packet_.size(), MSG_DONTWAIT); });
    };
    const auto nothing_yet = [](ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); };
    ssize_t n = receive();
    if (nothing_yet(n)) {
      if (faults_.reads_never_wait) return 0;
      pollfd waiting{data_.Get(), POLLIN, 0};
      const int ready = platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, kReadWaitMs); });
      if (ready == 0) return 0;
      if (ready < 0) return FailAfterRemoval();
      n = receive();
      if (nothing_yet(n)) return 0;
    }
    pending_begin_ = 0;
    pending_end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n > 0) return 1;
    return FailAfterRemoval();  // the end of the line: the device is going away
  }

  // A call found the device line broken: the monitor takes that as a removal and writes the
  // notice first; the call fails only once it has.
  int FailAfterRemoval() {
    std::unique_lock lock(state_mutex_);
    state_changed_.wait_for(lock, kRemovalWait, [this] { return removed_.load(); });
    return -1;
  }

  // Sends a control record and waits for the exchange's side to acknowledge it.
  bool RoundTrip(const wire::ControlRecord& record) {
    std::unique_lock lock(state_mutex_);
    if (removed_) return false;
    const int before = acks_;
    if (!SendRecord(control_.Get(), record)) return false;
    return state_changed_.wait_for(lock, kAckWait, [&] { return acks_ > before || removed_; }) && !removed_;
  }

  void Monitor() {
    while (true) {
      // The device line is watched for its hang-up only: its packets are the reads'.
      // While closing, the line's end is the close's own doing, not a removal.
      const int device_line = closing_ ? -1 : data_.Get();
      std::array<pollfd, 3> waiting{{{control_.Get(), POLLIN, 0}, {device_line, POLLRDHUP, 0}, {stop_.Get(), POLLIN, 0}}};
      if (platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); }) < 0) return;
      if (waiting[2].revents != 0) return;
      bool removal = (waiting[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      if (waiting[0].revents != 0) {
        wire::ControlRecord record;
        const ssize_t n = platform::RetryAfterSignal([&] { return ::recv(control_.Get(), &record, sizeof record, MSG_DONTWAIT); });
        if (n == static_cast<ssize_t>(sizeof record) && record.kind == wire::Kind::kAck) {
          {
            const std::lock_guard lock(state_mutex_);
            ++acks_;
          }
          state_changed_.notify_all();
        } else if (n == static_cast<ssize_t>(sizeof record) && record.kind == wire::Kind::kRemove) {
          removal = true;
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          removal = true;  // the exchange's side is gone
        }
      }
      if (removal) {
        TakeRemoval();
        return;
      }
    }
  }

  void TakeRemoval() {
    {
      const std::lock_guard lock(notice_mutex_);
      removal_seen_ = true;
      Notify();
    }
    {
      const std::lock_guard lock(state_mutex_);
      removed_ = true;
    }
    state_changed_.notify_all();
    // Wakes a read waiting for a packet.
    (void)::shutdown(data_.Get(), SHUT_RDWR);
  }

  // Under notice_mutex_.
  void Notify() {
    if (notify_fd_ < 0 || noticed_) return;
    const unsigned char notice = 1;
    noticed_ = platform::RetryAfterSignal([&] { return ::write(static_cast<int>(notify_fd_), &notice, 1); }) == 1;
  }

  void StopMonitor() {
    if (!monitor_.joinable()) return;
    const std::uint64_t one = 1;
    (void)platform::RetryAfterSignal([&] { return ::write(stop_.Get(), &one, sizeof one); });
    monitor_.join();
  }

  const platform::UniqueFd data_;
  const platform::UniqueFd control_;
  const sim::UsbLibraryFaults faults_;
  const platform::UniqueFd stop_;
  std::thread monitor_;

  std::atomic<bool> removed_{false};  // written under state_mutex_
  std::atomic<bool> closing_{false};
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  int acks_ = 0;  // under state_mutex_

  std::mutex read_mutex_;
  std::vector<unsigned char> packet_ = std::vector<unsigned char>(kMaxPacket);  // the last packet
  std::size_t pending_begin_ = 0;  // its bytes not yet read
  std::size_t pending_end_ = 0;
  int reads_ = 0;                       // reads that delivered bytes

  std::mutex write_mutex_;
  int writes_ = 0;
  int counted_writes_ = 0;  // those that count for the shortened writes

  std::mutex notice_mutex_;
  long notify_fd_ = -1;
  bool removal_seen_ = false;
  bool noticed_ = false;
};

// Handles are small integers from 3 up, never reused within the process, so a stale handle is
// always an unknown one.
class Devices {
 public:
  int Add(std::shared_ptr<Device> device) {
    const std::lock_guard lock(mutex_);
    const int handle = next_++;
    devices_.emplace(handle, std::move(device));
    return handle;
  }
  std::shared_ptr<Device> Find(int handle) {
    const std::lock_guard lock(mutex_);
    const auto found = devices_.find(handle);
    return found == devices_.end() ? nullptr : found->second;
  }
  std::shared_ptr<Device> Take(int handle) {
    const std::lock_guard lock(mutex_);
    const auto found = devices_.find(handle);
    if (found == devices_.end()) return nullptr;
    std::shared_ptr<Device> device = std::move(found->second);
    devices_.erase(found);
    return device;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Device>> devices_;
  int next_ = 3;
};

// Never destroyed: a device left open at exit keeps its monitor thread, which a destructor
// running at exit would have to join.
Devices& Table() {
  static auto* const table = new Devices;
  return *table;
}

[[maybe_unused]] int OpenDevice() {
  const char* const path = std::getenv("TOVE_BRIX_SIM_SOCKET");
  if (path == nullptr || *path == '\0') return -1;
  const std::uint64_t token = NextToken();
  platform::UniqueFd data = Connect(path);
  if (!data) return -1;
  const wire::Hello data_hello{wire::kMagic, wire::Line::kDevice, token};
  if (!SendPacket(data.Get(), &data_hello, sizeof data_hello)) return -1;
  platform::UniqueFd control = Connect(path);
  if (!control) return -1;
  const wire::Hello control_hello{wire::kMagic, wire::Line::kControl, token};
  if (!SendPacket(control.Get(), &control_hello, sizeof control_hello)) return -1;
  wire::ControlRecord welcome;
  if (!ReceiveRecord(control.Get(), welcome, kWelcomeWait) || welcome.kind != wire::Kind::kWelcome) return -1;
  auto device = std::make_shared<Device>(std::move(data), std::move(control), welcome.faults);
  if (!device->Start()) return -1;
  return Table().Add(std::move(device));
}

}  // namespace

SIM_EXPORT int hOpenDevice() { return OpenDevice(); }

SIM_EXPORT int CloseDevice(int handle) {
  const std::shared_ptr<Device> device = Table().Take(handle);
  if (!device) return -1;
  device->Close();
  return 0;
}

SIM_EXPORT int ReadWithSetupPacket(int handle, unsigned char* buffer, int length, unsigned char* /*setup*/) {
  const std::shared_ptr<Device> device = Table().Find(handle);
  return device ? device->Read(buffer, length) : -1;
}

SIM_EXPORT int Read(int handle, unsigned char* buffer, int length) {
  const std::shared_ptr<Device> device = Table().Find(handle);
  return device ? device->Read(buffer, length) : -1;
}

SIM_EXPORT int WriteWithSetupPacket(int handle, unsigned char* buffer, int length) {
  const std::shared_ptr<Device> device = Table().Find(handle);
  return device ? device->Write(buffer, length) : -1;
}

SIM_EXPORT int Write(int handle, unsigned char* buffer, int length) {
  const std::shared_ptr<Device> device = Table().Find(handle);
  return device ? device->Write(buffer, length) : -1;
}

SIM_EXPORT unsigned int dwSendSetupPacket(int handle, unsigned char request_type, unsigned char request,
                                          unsigned short length, unsigned short value, unsigned short index,
                                          unsigned short extra) {
  const std::shared_ptr<Device> device = Table().Find(handle);
  if (!device) return ~0U;
  return device->SendSetupPacket({request_type, request, length, value, index, extra, 0});
}

SIM_EXPORT int RegisterNotificationWindowHandle(int handle, long notify_fd) {
  const std::shared_ptr<Device> device = Table().Find(handle);
  if (!device) return -1;
  device->Register(notify_fd);
  return 0;
}

// The exports must match the contract's types exactly.
static_assert(std::is_same_v<decltype(hOpenDevice), ToveBrixOpenDevice>);
static_assert(std::is_same_v<decltype(CloseDevice), ToveBrixCloseDevice>);
static_assert(std::is_same_v<decltype(ReadWithSetupPacket), ToveBrixReadWithSetupPacket>);
static_assert(std::is_same_v<decltype(Read), ToveBrixRead>);
static_assert(std::is_same_v<decltype(WriteWithSetupPacket), ToveBrixWriteWithSetupPacket>);
static_assert(std::is_same_v<decltype(Write), ToveBrixWrite>);
static_assert(std::is_same_v<decltype(dwSendSetupPacket), ToveBrixSendSetupPacket>);
static_assert(std::is_same_v<decltype(RegisterNotificationWindowHandle), ToveBrixRegisterNotification>);
