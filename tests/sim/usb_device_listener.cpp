#include "sim/usb_device_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/syscall.h"
#include "platform/wake_fd.h"
#include "sim/usb/usb_sim_wire.h"

namespace sim {
namespace {

namespace wire = usb_wire;

bool SendRecord(int fd, const wire::ControlRecord& record) {
  return platform::RetryAfterSignal([&] { return ::send(fd, &record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT); }) ==
         static_cast<ssize_t>(sizeof record);
}

// The process's socket folder: made before main (a static initialiser below asks for it), so
// TOVE_BRIX_SIM_SOCKET is set before any thread runs, and removed at exit by the process that
// made it (not by a forked child).
class SocketFolder {
 public:
  SocketFolder() : owner_(::getpid()) {
    const char* const tmp = std::getenv("TMPDIR");
    // A socket path has room for 107 bytes: a long TMPDIR falls back to /tmp.
    std::string base = tmp != nullptr && *tmp != '\0' && std::strlen(tmp) < 60 ? tmp : "/tmp";
    std::string pattern = base + "/zel-usb-sim-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;  // mkdtemp makes it 0700
    folder_ = pattern;
    path_ = folder_ + "/device";
    ::setenv("TOVE_BRIX_SIM_SOCKET", path_.c_str(), 1);
  }
  ~SocketFolder() {
    if (folder_.empty() || ::getpid() != owner_) return;
    (void)::unlink(path_.c_str());
    (void)::rmdir(folder_.c_str());
  }
  SocketFolder(const SocketFolder&) = delete;
  SocketFolder& operator=(const SocketFolder&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  const pid_t owner_;
  std::string folder_;
  std::string path_;
};

[[maybe_unused]] const bool kSocketPathSetEarly = !UsbSimSocketPath().empty();

// One opened device: both lines, and what the library told about it.
struct Peer {
  platform::UniqueFd data;  // until taken over
  platform::UniqueFd control;
  std::atomic<bool> closed_by_library{false};
  std::atomic<bool> removed{false};
  std::mutex lock;
  std::vector<UsbSetupPacket> setup_packets;  // under lock
  std::function<void()> close_wait;           // under lock
};

class PeerHandle final : public UsbDevicePeer {
 public:
  explicit PeerHandle(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
  [[nodiscard]] int DataFd() const override {
    const std::lock_guard lock(peer_->lock);
    return peer_->data.Get();
  }
  void Remove() override {
    if (peer_->removed.exchange(true)) return;
    wire::ControlRecord record;
    record.kind = wire::Kind::kRemove;
    // The library hangs the device line up itself once it took the removal in, whoever holds
    // this end by then.
    (void)SendRecord(peer_->control.Get(), record);
  }
  [[nodiscard]] bool ClosedByLibrary() const override { return peer_->closed_by_library; }
  [[nodiscard]] platform::UniqueFd TakeDataLine() override {
    const std::lock_guard lock(peer_->lock);
    return std::move(peer_->data);
  }
  [[nodiscard]] std::vector<UsbSetupPacket> SetupPackets() const override {
    const std::lock_guard lock(peer_->lock);
    return peer_->setup_packets;
  }
  void SetCloseWait(std::function<void()> wait) override {
    const std::lock_guard lock(peer_->lock);
    peer_->close_wait = std::move(wait);
  }

 private:
  const std::shared_ptr<Peer> peer_;
};

}  // namespace

const std::string& UsbSimSocketPath() {
  static const SocketFolder folder;
  return folder.Path();
}

std::string UsbSimLibraryPath() { return std::string(ZEL_SIM_USB_LIBRARY_DIR) + "/libTOVE_BRIX.so"; }

std::string UsbSimLibraryWithoutPath(std::string_view operation) {
  return std::string(ZEL_SIM_USB_LIBRARY_DIR) + "/libTOVE_BRIX_without_" + std::string(operation) + ".so";
}

// One thread takes the library's connections in: it reads each line's hello, pairs the two lines
// of an open, welcomes (or refuses) the device, and then serves every device's control line.
struct UsbDeviceListener::State {
  std::string path;
  UsbLibraryFaults faults;
  platform::UniqueFd listener;
  platform::WakeFd stop_wake;
  std::atomic<bool> listening{false};
  std::thread hub;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Peer>> ready;  // under mutex
  int opens = 0;                            // under mutex
  int closes = 0;                           // under mutex
  int refusals_left = 0;                    // under mutex
  bool stopping = false;                    // under mutex

  // The hub thread's own.
  std::vector<platform::UniqueFd> greeting;  // connected, hello not read yet
  struct Half {
    platform::UniqueFd data;
    platform::UniqueFd control;
  };
  std::map<std::uint64_t, Half> halves;
  std::vector<std::shared_ptr<Peer>> serving;  // devices whose control line is open

  void Run() {
    while (true) {
      std::vector<pollfd> waiting{{stop_wake.Fd(), POLLIN, 0}, {listener.Get(), POLLIN, 0}};
      for (const platform::UniqueFd& fd : greeting) waiting.push_back({fd.Get(), POLLIN, 0});
      for (const std::shared_ptr<Peer>& peer : serving) waiting.push_back({peer->control.Get(), POLLIN, 0});
      if (platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); }) < 0) return;
      if (waiting[0].revents != 0) return;
      // Served first and by index: the lists change below.
      std::vector<std::shared_ptr<Peer>> gone;
      for (std::size_t i = 0; i < serving.size(); ++i) {
        if (waiting[2 + greeting.size() + i].revents != 0 && !Serve(*serving[i])) gone.push_back(serving[i]);
      }
      std::erase_if(serving, [&](const std::shared_ptr<Peer>& peer) { return std::ranges::count(gone, peer) > 0; });
      std::vector<platform::UniqueFd> still_greeting;
      for (std::size_t i = 0; i < greeting.size(); ++i) {
        if (waiting[2 + i].revents == 0) {
          still_greeting.push_back(std::move(greeting[i]));
        } else {
          Greet(std::move(greeting[i]));
        }
      }
      greeting = std::move(still_greeting);
      if (waiting[1].revents != 0) {
        platform::UniqueFd line(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (line) greeting.push_back(std::move(line));
      }
    }
  }

  void Greet(platform::UniqueFd line) {
    wire::Hello hello;
    const ssize_t n = platform::RetryAfterSignal([&] { return ::recv(line.Get(), &hello, sizeof hello, 0); });
    if (n != static_cast<ssize_t>(sizeof hello) || hello.magic != wire::kMagic) return;
    Half& half = halves[hello.token];
    if (hello.line == wire::Line::kDevice) {
      half.data = std::move(line);
    } else if (hello.line == wire::Line::kControl) {
      half.control = std::move(line);
    }
    if (!half.data || !half.control) return;
    Half both = std::move(half);
    halves.erase(hello.token);

    bool refuse = false;
    {
      const std::lock_guard lock(mutex);
      if (refusals_left > 0) {
        --refusals_left;
        refuse = true;
      }
    }
    wire::ControlRecord answer;
    answer.kind = refuse ? wire::Kind::kRefused : wire::Kind::kWelcome;
    answer.faults = faults;
    if (refuse) {
      (void)SendRecord(both.control.Get(), answer);
      return;
    }
    auto peer = std::make_shared<Peer>();
    peer->data = std::move(both.data);
    peer->control = std::move(both.control);
    // Counted and ready before the welcome, so the open the library returns is already here.
    {
      const std::lock_guard lock(mutex);
      ready.push_back(peer);
      ++opens;
    }
    changed.notify_all();
    if (!SendRecord(peer->control.Get(), answer)) {
      const std::lock_guard lock(mutex);
      std::erase(ready, peer);
      --opens;
      return;
    }
    serving.push_back(std::move(peer));
  }

  // One record from a device's control line; false once the line is gone.
  bool Serve(Peer& peer) {
    wire::ControlRecord record;
    const ssize_t n =
        platform::RetryAfterSignal([&] { return ::recv(peer.control.Get(), &record, sizeof record, MSG_DONTWAIT); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n != static_cast<ssize_t>(sizeof record)) return false;
    if (record.kind == wire::Kind::kSetupPacket) {
      const std::lock_guard lock(peer.lock);
      peer.setup_packets.push_back(record.setup);
    } else if (record.kind == wire::Kind::kClose) {
      std::function<void()> wait;
      {
        const std::lock_guard lock(peer.lock);
        wait = peer.close_wait;
      }
      if (wait) wait();
      peer.closed_by_library = true;
      {
        const std::lock_guard lock(mutex);
        ++closes;
      }
      changed.notify_all();
    } else {
      return true;
    }
    wire::ControlRecord ack;
    ack.kind = wire::Kind::kAck;
    (void)SendRecord(peer.control.Get(), ack);
    return true;
  }
};

UsbDeviceListener::UsbDeviceListener(std::string socket_path, UsbLibraryFaults faults)
    : state_(std::make_unique<State>()) {
  state_->path = std::move(socket_path);
  state_->faults = faults;
  state_->refusals_left = faults.refused_opens;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (state_->path.empty() || state_->path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, state_->path.c_str(), state_->path.size() + 1);
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return;
  (void)::unlink(state_->path.c_str());
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
  if (::listen(fd.Get(), 16) != 0) return;
  state_->listener = std::move(fd);
  state_->listening = true;
  state_->hub = std::thread([state = state_.get()] { state->Run(); });
}

UsbDeviceListener::~UsbDeviceListener() { Stop(); }

bool UsbDeviceListener::Listening() const { return state_->listening; }

const std::string& UsbDeviceListener::SocketPath() const { return state_->path; }

std::unique_ptr<UsbDevicePeer> UsbDeviceListener::Accept(std::chrono::milliseconds real_timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, real_timeout, [&] { return state_->stopping || !state_->ready.empty(); }) ||
      state_->stopping) {
    return nullptr;
  }
  std::shared_ptr<Peer> peer = std::move(state_->ready.front());
  state_->ready.pop_front();
  return std::make_unique<PeerHandle>(std::move(peer));
}

int UsbDeviceListener::Opens() const {
  const std::lock_guard lock(state_->mutex);
  return state_->opens;
}

int UsbDeviceListener::Closes() const {
  const std::lock_guard lock(state_->mutex);
  return state_->closes;
}

bool UsbDeviceListener::WaitForCloses(int count, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, real_timeout, [&] { return state_->closes >= count; });
}

void UsbDeviceListener::Stop() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->stop_wake.Signal();
  if (state_->hub.joinable()) state_->hub.join();
  if (state_->listening.exchange(false)) (void)::unlink(state_->path.c_str());
  state_->listener.Reset();
}

}  // namespace sim
