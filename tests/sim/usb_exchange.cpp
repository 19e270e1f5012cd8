#include "sim/usb_exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "platform/wake_fd.h"

namespace sim {

struct UsbExchange::State {
  Script script;
  UsbFaults faults;
  std::unique_ptr<UsbDeviceListener> listener;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::shared_ptr<SimulatedExchange> current;  // under mutex
  std::shared_ptr<UsbDevicePeer> peer;         // under mutex
  std::thread acceptor;

  [[nodiscard]] std::shared_ptr<SimulatedExchange> Current() const {
    const std::lock_guard lock(mutex);
    return current;
  }

  // One device at a time: the next open waits, welcomed, until the running exchange has ended.
  void Accept() {
    while (!stopping) {
      std::shared_ptr<UsbDevicePeer> device = listener->Accept(std::chrono::milliseconds(200));
      if (!device) continue;
      auto exchange = std::make_shared<SimulatedExchange>(device->TakeDataLine(), script);
      exchange->SetDeviceRemoval([device] { device->Remove(); });
      exchange->RemoveDeviceAfterFrames(faults.remove_after_frames);
      // A closing library has shut its writing side: the exchange takes what came before it
      // and ends. (Weak: the device must not keep its exchange alive.)
      device->SetCloseWait([weak = std::weak_ptr<SimulatedExchange>(exchange)] {
        if (const std::shared_ptr<SimulatedExchange> running = weak.lock()) {
          (void)running->WaitForEnd(std::chrono::milliseconds(1500));
        }
      });
      {
        const std::lock_guard lock(mutex);
        if (stopping) return;
        current = exchange;
        peer = device;
      }
      exchange->Start();
      // Stop ends the exchange, so this wait always ends.
      while (!exchange->WaitForEnd(std::chrono::hours(1))) {
      }
    }
  }
};

UsbExchange::UsbExchange(std::string socket_path, Script script, UsbFaults faults)
    : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  state_->script.usb_console = true;
  state_->faults = faults;
  state_->listener = std::make_unique<UsbDeviceListener>(std::move(socket_path), faults.library);
  if (state_->listener->Listening()) state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

UsbExchange::~UsbExchange() { Stop(); }

bool UsbExchange::Listening() const { return state_->listener->Listening(); }

sim::Record UsbExchange::Record() const {
  const std::shared_ptr<SimulatedExchange> current = state_->Current();
  return current ? current->Record() : sim::Record{};
}

int UsbExchange::DeviceOpens() const { return state_->listener->Opens(); }

int UsbExchange::DeviceCloses() const { return state_->listener->Closes(); }

std::vector<UsbSetupPacket> UsbExchange::SetupPackets() const {
  const std::lock_guard lock(state_->mutex);
  return state_->peer ? state_->peer->SetupPackets() : std::vector<UsbSetupPacket>{};
}

bool UsbExchange::WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                          std::chrono::milliseconds real_timeout) const {
  return WaitForCurrent([this] { return state_->Current(); }, predicate, real_timeout);
}

void UsbExchange::RemoveDevice() {
  std::shared_ptr<UsbDevicePeer> peer;
  {
    const std::lock_guard lock(state_->mutex);
    peer = state_->peer;
  }
  if (peer) peer->Remove();
}

void UsbExchange::Stop() {
  std::shared_ptr<SimulatedExchange> current;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    current = state_->current;
  }
  if (current) current->Stop();
  // Ends the acceptor's wait for the next device.
  state_->listener->Stop();
  if (state_->acceptor.joinable()) state_->acceptor.join();
  if (const std::shared_ptr<SimulatedExchange> last = state_->Current()) last->Stop();
}

namespace {

constexpr std::size_t kRelayPacket = 1024;  // what one exchange write to the PC carries at most
constexpr std::size_t kMaxPacket = 65536;

// Writes all of bytes to a non-blocking descriptor, waiting for room; false when the far end is
// gone or a stop descriptor became readable. packets: one send is one packet, whole or nothing.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size, bool packets, int stop_fd, int quit_fd) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = platform::RetryAfterSignal(
        [&] { return ::send(fd, bytes + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      if (packets && written != size) return false;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    std::array<pollfd, 3> waiting{{{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}, {quit_fd, POLLIN, 0}}};
    if (platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); }) < 0) return false;
    if (waiting[1].revents != 0 || waiting[2].revents != 0 || (waiting[0].revents & (POLLERR | POLLHUP)) != 0) {
      return false;
    }
  }
  return true;
}

// Moves bytes between the device line (packets) and one end of a stream socketpair until the
// stream's far end has shut its writing side and all it wrote went out as packets, the device is
// gone, or stop_fd / quit_fd became readable. On the way out the stream is shut both ways, so a
// hook still reading or writing sees the end instead of waiting. Once the hook is done the device
// line is no longer read: what the PC sends next belongs to the exchange.
void Relay(int packet_fd, int stream_fd, int stop_fd, int quit_fd, const std::atomic<bool>& hook_done) {
  std::vector<std::uint8_t> buffer(kMaxPacket);
  const auto pump = [&]() -> bool {
    const short from_device = hook_done ? 0 : POLLIN;
    std::array<pollfd, 4> waiting{
        {{packet_fd, from_device, 0}, {stream_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {quit_fd, POLLIN, 0}}};
    if (platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); }) < 0) return false;
    if (waiting[2].revents != 0 || waiting[3].revents != 0) return false;
    const short device = waiting[0].revents;
    if ((device & POLLIN) == 0 && (device & (POLLHUP | POLLERR)) != 0) return false;  // the device is gone
    if ((waiting[0].revents & POLLIN) != 0) {
      const ssize_t n =
          platform::RetryAfterSignal([&] { return ::recv(packet_fd, buffer.data(), buffer.size(), MSG_DONTWAIT); });
      if (n > 0) {
        if (!WriteAll(stream_fd, buffer.data(), static_cast<std::size_t>(n), false, stop_fd, quit_fd)) return false;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return false;  // the device is gone
      }
    }
    if (waiting[1].revents != 0) {
      const ssize_t n =
          platform::RetryAfterSignal([&] { return ::recv(stream_fd, buffer.data(), kRelayPacket, MSG_DONTWAIT); });
      if (n > 0) {
        if (!WriteAll(packet_fd, buffer.data(), static_cast<std::size_t>(n), true, stop_fd, quit_fd)) return false;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return false;  // the hook is done and all it wrote went out
      }
    }
    return true;
  };
  while (pump()) {
  }
  (void)::shutdown(stream_fd, SHUT_RDWR);
}

// What is still waiting to be read on a stream, without a wait.
Bytes Unread(int stream_fd) {
  Bytes unread;
  std::array<std::uint8_t, 4096> chunk{};
  while (true) {
    const ssize_t n = platform::RetryAfterSignal([&] { return ::recv(stream_fd, chunk.data(), chunk.size(), MSG_DONTWAIT); });
    if (n <= 0) return unread;
    unread.insert(unread.end(), chunk.begin(), chunk.begin() + n);
  }
}

}  // namespace

std::function<void(const DataPhase&)> OverUsbPackets(std::function<void(const DataPhase&)> stream_hook) {
  return [stream_hook = std::move(stream_hook)](const DataPhase& phase) {
    std::array<int, 2> pair{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) return;
    platform::UniqueFd relay_end(pair[0]);
    platform::UniqueFd hook_end(pair[1]);
    const int flags = ::fcntl(relay_end.Get(), F_GETFL);
    (void)::fcntl(relay_end.Get(), F_SETFL, flags | O_NONBLOCK);
    const platform::WakeFd quit;
    std::atomic<bool> hook_done{false};
    std::promise<void> relay_done;
    std::future<void> relayed = relay_done.get_future();
    std::thread relay([&] {
      Relay(phase.link_fd, relay_end.Get(), phase.stop_fd, quit.Fd(), hook_done);
      relay_done.set_value();
    });

    DataPhase over_stream = phase;
    over_stream.link_fd = hook_end.Get();
    stream_hook(over_stream);
    // What the hook wrote last still has to leave as packets: the relay ends at the stream's end,
    // or (a PC that stopped reading) after a bound.
    hook_done = true;
    (void)::shutdown(hook_end.Get(), SHUT_WR);
    if (relayed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) quit.Signal();
    relay.join();
    // Until the hook is done the relay takes whatever the PC sends: after a peer such as rz has
    // ended, that is the exchange's next frame (the PC's service end), which waits unread in the
    // stream. It goes back to the exchange instead of being lost with the stream.
    if (phase.hand_back) phase.hand_back(Unread(hook_end.Get()));
  };
}

}  // namespace sim
