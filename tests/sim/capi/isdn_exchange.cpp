// IsdnExchange: the call's exchange, and the two directions of blocks between it and the network.
#include "sim/capi/isdn_exchange.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/syscall.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

// How long the up thread sleeps between looks at its stop request when nothing happens.
constexpr auto kIdleLook = 50ms;
// A DATA_B3 block is at most 2048 bytes; a little more room shows a longer one whole.
constexpr std::size_t kBlockRoom = 4096;

}  // namespace

struct IsdnExchange::Call {
  platform::UniqueFd network_end;  // the block link's end on the network's side
  std::thread down;
  int blocks_from_pc = 0;
};

IsdnExchange::IsdnExchange(IsdnLineScript script) : script_(std::move(script)), network_(script_.network) {
  script_.exchange.console_login = false;
  script_.exchange.usb_console = false;
  script_.exchange.upgrade_data_after_start = true;
  up_ = std::thread([this] { CarryUp(); });
}

IsdnExchange::~IsdnExchange() {
  {
    const std::lock_guard lock(lock_);
    stop_ = true;
  }
  up_.join();
}

void IsdnExchange::CarryUp() {
  bool call_up = false;
  for (;;) {
    {
      const std::lock_guard lock(lock_);
      if (stop_) break;
    }
    const std::optional<CapiBytes> block = network_.ReceiveBlockOrCallChange(call_up, kIdleLook);
    if (call_up && !call_) StartCall();
    if (!block || !call_) {
      if (!call_up && call_) EndCall();
      continue;
    }
    const int n = ++call_->blocks_from_pc;
    if (script_.before_block) script_.before_block(n, *block);
    if (n == script_.lose_line_at_block) {
      network_.ClearCall(kLineLostReason, kLineLostReason);
      EndCall();
      call_up = false;
      continue;
    }
    if (script_.packet_fail_blocks.contains(n)) {
      network_.SendBlock({STX, CLASS_PACKET_FAIL, PACKET_FAIL, ETX});
      continue;
    }
    // On ISDN the block's end is the frame's end: the PC leaves the ETX off some frames (DATABASE_INF,
    // a download's answers). The exchange's frame reader, shared with the byte links, finds the end
    // by the ETX, so the block link gives it one.
    Bytes frame = *block;
    if (!frame.empty() && frame.back() != ETX) frame.push_back(ETX);
    static_cast<void>(platform::RetryAfterSignal(
        [&] { return ::send(call_->network_end.Get(), frame.data(), frame.size(), MSG_NOSIGNAL); }));
    if (!call_up) EndCall();
  }
  if (call_) EndCall();
}

void IsdnExchange::StartCall() {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return;
  platform::UniqueFd exchange_end(ends[0]);
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  call_ = std::make_unique<Call>();
  call_->network_end = platform::UniqueFd(ends[1]);
  auto exchange = std::make_shared<SimulatedExchange>(std::move(exchange_end), script_.exchange);
  {
    const std::lock_guard lock(lock_);
    exchange_ = exchange;
    ++calls_;
  }
  // The exchange's blocks go to the network as they come; its end of the link closing is the
  // line lost, unless the call has ended already.
  call_->down = std::thread([this, fd = call_->network_end.Get()] {
    std::array<std::uint8_t, kBlockRoom> block{};
    for (;;) {
      const ssize_t n = platform::RetryAfterSignal([&] { return ::recv(fd, block.data(), block.size(), 0); });
      if (n <= 0) break;
      network_.SendBlock(CapiBytes(block.begin(), block.begin() + n));
    }
    if (network_.CallUp()) network_.ClearCall(kLineLostReason, kLineLostReason);
  });
  exchange->Start();
}

namespace {

// Waits (a second at most) until the exchange has read every frame the network handed it: a frame
// the PC sent just before it cleared the call (its SERVICE_END_INF) still reaches the exchange, as
// the line carried it before the call ended.
void WaitUntilTheExchangeHasRead(int network_end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int unread = 0;
  while (::ioctl(network_end, SIOCOUTQ, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void IsdnExchange::EndCall() {
  WaitUntilTheExchangeHasRead(call_->network_end.Get());
  Current()->Stop();
  ::shutdown(call_->network_end.Get(), SHUT_RDWR);
  call_->down.join();
  call_.reset();
}

std::shared_ptr<SimulatedExchange> IsdnExchange::Current() const {
  const std::lock_guard lock(lock_);
  return exchange_;
}

sim::Record IsdnExchange::Record() const {
  const std::shared_ptr<SimulatedExchange> exchange = Current();
  return exchange ? exchange->Record() : sim::Record{};
}

bool IsdnExchange::WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                           std::chrono::milliseconds real_timeout) const {
  return WaitForCurrent([this] { return Current(); }, predicate, real_timeout);
}

int IsdnExchange::Calls() const {
  const std::lock_guard lock(lock_);
  return calls_;
}

}  // namespace sim
