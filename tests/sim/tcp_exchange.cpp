#include "sim/tcp_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/syscall.h"
#include "platform/wake_fd.h"

namespace sim {
namespace {

// 127.0.0.2 to 127.0.0.254: 127.0.0.1 stays free for a person's own rcu-sim.
constexpr int kFirstHost = 2;
constexpr int kHostCount = 253;

std::optional<sockaddr_in> LoopbackSocketAddress(const std::string& address, int port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr) != 1) return std::nullopt;
  return socket_address;
}

// A socket bound to address:port, listening when backlog > 0; invalid (with errno) on failure.
platform::UniqueFd Bind(const std::string& address, int port, bool reuse_address, int backlog) {
  const std::optional<sockaddr_in> socket_address = LoopbackSocketAddress(address, port);
  if (!socket_address) {
    errno = EINVAL;
    return {};
  }
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  const int on = 1;
  if (reuse_address) (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&*socket_address), sizeof *socket_address) != 0) return {};
  if (backlog > 0 && ::listen(fd.Get(), backlog) != 0) return {};
  return fd;
}

// Clean: nothing at all holds either port, not even a connection in TIME_WAIT, so that a test
// may bind there without SO_REUSEADDR. Otherwise usable: nothing listens there, so an exchange
// (which binds with SO_REUSEADDR) can. Each exchange that hangs up first leaves its address
// unclean for a minute: a run of the tests takes clean addresses while there are any, and
// usable ones after that rather than none.
bool PortsFree(const std::string& address, bool clean) {
  const platform::UniqueFd session = Bind(address, kSessionPort, !clean, 0);
  const platform::UniqueFd data = session ? Bind(address, kFastDataPort, !clean, 0) : platform::UniqueFd();
  return session && data;
}

// A claim on an address for this process, so that another test process never draws it between our
// draw and our bind (a test may draw its address long before its exchange listens). The claim is a
// name in the abstract socket namespace: one holder on the machine, no file left behind, and gone
// with the process however it ends.
platform::UniqueFd Claim(int host) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const std::string text = "zel-sim-127.0.0." + std::to_string(host);
  std::memcpy(name.sun_path + 1, text.data(), text.size());  // sun_path[0] == 0: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&name), length) != 0) return {};
  return fd;
}

}  // namespace

bool IsLoopbackAddress(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::string UniqueLoopbackAddress() {
  static std::atomic<int> counter{0};
  // Tests run as processes of their own, so the process number spreads them over the addresses;
  // the counter moves one process's draws apart. 7 is prime to 253: neighbouring processes start
  // 7 addresses apart.
  const int start = static_cast<int>(::getpid()) * 7 + counter.fetch_add(1) * 31;
  return LoopbackAddressFrom(kFirstHost + start % kHostCount);
}

std::string LoopbackAddressFrom(int first_host) {
  static std::mutex lock;
  static std::map<int, platform::UniqueFd> claimed;  // kept for the life of the process
  const std::lock_guard guard(lock);
  for (const bool clean : {true, false}) {
    for (int attempt = 0; attempt < kHostCount; ++attempt) {
      const int host = kFirstHost + (first_host - kFirstHost + attempt) % kHostCount;
      const std::string address = "127.0.0." + std::to_string(host);
      // One of ours is free again once its ports are.
      if (claimed.contains(host)) {
        if (PortsFree(address, clean)) return address;
        continue;
      }
      platform::UniqueFd claim = Claim(host);
      if (claim && PortsFree(address, clean)) {
        claimed.emplace(host, std::move(claim));
        return address;
      }
    }
  }
  return {};
}

struct TcpExchange::State {
  std::string address;
  Script script;
  platform::UniqueFd session_listener;
  platform::UniqueFd data_listener;
  platform::WakeFd stop_wake;
  std::atomic<bool> listening{false};  // both listeners bound, and no Stop yet

  mutable std::mutex mutex;
  std::shared_ptr<SimulatedExchange> current;  // under mutex
  int connections = 0;                         // under mutex
  bool stopping = false;                       // under mutex
  std::thread acceptor;

  [[nodiscard]] std::shared_ptr<SimulatedExchange> Current() const {
    const std::lock_guard lock(mutex);
    return current;
  }

  // Takes one session connection at a time: the next waits in the listener's backlog until the
  // running exchange has ended.
  void Accept() {
    while (true) {
      std::array<pollfd, 2> waiting{{{session_listener.Get(), POLLIN, 0}, {stop_wake.Fd(), POLLIN, 0}}};
      if (platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); }) < 0) return;
      if (waiting[1].revents != 0) return;
      platform::UniqueFd link(::accept4(session_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!link) continue;  // the PC gave up before it was taken
      // Each frame leaves as it is written, as from the exchange's own stack: only a script
      // splits a frame over segments.
      const int on = 1;
      (void)::setsockopt(link.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto exchange = std::make_shared<SimulatedExchange>(std::move(link), script, data_listener.Get());
      {
        const std::lock_guard lock(mutex);
        if (stopping) return;
        current = exchange;
        ++connections;
      }
      exchange->Start();
      // Stop ends the exchange, so this wait always ends.
      while (!exchange->WaitForEnd(std::chrono::hours(1))) {
      }
    }
  }
};

TcpExchange::TcpExchange(std::string address, Script script) : state_(std::make_unique<State>()) {
  state_->address = std::move(address);
  state_->script = std::move(script);
  state_->script.console_login = false;
  if (!IsLoopbackAddress(state_->address)) return;
  state_->session_listener = Bind(state_->address, kSessionPort, true, 8);
  state_->data_listener = state_->session_listener ? Bind(state_->address, kFastDataPort, true, 8) : platform::UniqueFd();
  if (state_->session_listener && state_->data_listener) {
    state_->listening = true;
    state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
  }
}

TcpExchange::~TcpExchange() { Stop(); }

bool TcpExchange::Listening() const { return state_->listening; }

const std::string& TcpExchange::Address() const { return state_->address; }

sim::Record TcpExchange::Record() const {
  const std::shared_ptr<SimulatedExchange> current = state_->Current();
  return current ? current->Record() : sim::Record{};
}

int TcpExchange::Connections() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool TcpExchange::WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                          std::chrono::milliseconds real_timeout) const {
  return WaitForCurrent([this] { return state_->Current(); }, predicate, real_timeout);
}

void TcpExchange::DropLink() {
  if (const std::shared_ptr<SimulatedExchange> current = state_->Current()) current->DropLink();
}

void TcpExchange::Stop() {
  std::shared_ptr<SimulatedExchange> current;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    current = state_->current;
  }
  state_->stop_wake.Signal();
  if (current) current->Stop();
  if (state_->acceptor.joinable()) state_->acceptor.join();
  // A connection accepted while Stop ran is stopped here too.
  if (const std::shared_ptr<SimulatedExchange> last = state_->Current()) last->Stop();
  state_->listening = false;
  state_->session_listener.Reset();
  state_->data_listener.Reset();
}

}  // namespace sim
