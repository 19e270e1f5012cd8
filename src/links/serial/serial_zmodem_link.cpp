#include "links/serial/serial_zmodem_link.h"

#include <array>

#include "engine/session/session_state.h"
#include "engine/zmodem/transfer_request.h"
#include "logging/trace_file.h"
#include "platform/line_hangup.h"
#include "platform/tty.h"

namespace {

constexpr int kClearRxMost = 20480;

}  // namespace

SerialZmodemLink::SerialZmodemLink(int comm_handle, std::uint16_t link_code)
    : queued_(comm_handle >= 0 ? platform::tty::CurrentSpeed(comm_handle) : 0), fd_(comm_handle), link_code_(link_code) {
  if (fd_ >= 0) (void)platform::tty::SetNonBlocking(fd_);
}

bool SerialZmodemLink::CallDown() const { return LinkOf(link_code_) == LINK_MODEM && !g_bModemConnected.load(); }

bool SerialZmodemLink::FromQueue() const { return g_bUseRecvQueue.load(); }

bool SerialZmodemLink::Write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0 || CallDown()) return false;
  return platform::tty::WriteAll(fd_, bytes, queued_) == bytes.size();
}

int SerialZmodemLink::Read(std::span<std::uint8_t> buffer) {
  if (fd_ < 0 || CallDown()) return 0;
  if (FromQueue()) return g_RecvQueue.ReadFromQ(buffer.data(), static_cast<int>(buffer.size()));
  // The descriptor is non-blocking (see the constructor): a read takes what is waiting. A read
  // that fails (EIO once the line has hung up) leaves a port that can bring nothing more.
  const long n = platform::tty::ReadAvailable(fd_, buffer);
  if (n < 0) hung_up_ = true;
  return n > 0 ? static_cast<int>(n) : 0;
}

bool SerialZmodemLink::WaitReadable(std::chrono::nanoseconds timeout) {
  if (fd_ < 0 || CallDown()) return false;
  if (FromQueue()) return g_RecvQueue.WaitForData(timeout);
  if (hung_up_) return false;
  const auto input = platform::tty::WaitLineInput(fd_, std::chrono::ceil<std::chrono::milliseconds>(timeout));
  if (input == platform::tty::LineInput::kHungUp) hung_up_ = true;
  return input == platform::tty::LineInput::kWaiting;
}

// While the watch thread moves the port's input into the receive queue, what waits is in the queue.
int SerialZmodemLink::Available() {
  if (fd_ < 0 || CallDown()) return 0;
  if (FromQueue()) return g_RecvQueue.GetCount();
  return std::max(platform::tty::InputCount(fd_), 0);
}

// A hang-up is a lost link on every serial line: the port was seen hung up by the watch thread
// (which reads it while the queue carries the input), by our own reads and waits, or now. A write
// may meet the hang-up before the watch thread does, so the port itself is asked as well.
// A cable pulled at a real UART is silence and is left to the time-outs.
bool SerialZmodemLink::IsLinkDown() {
  if (CallDown()) return true;
  if (!hung_up_) hung_up_ = (FromQueue() && g_bPortHungUp.load()) || platform::tty::LineHungUp(fd_);
  return hung_up_;
}

void SerialZmodemLink::ClearRx() {
  if (FromQueue()) {
    g_RecvQueue.Reset();
    return;
  }
  if (fd_ < 0) return;
  std::array<std::uint8_t, kClearRxMost> dropped{};
  const int n = Read(dropped);
  (void)platform::tty::PurgeInput(fd_);
  if (n > 0) WriteTraceF("%d bytes was read and removed in ClearRxBuffer", n);
}

void SerialZmodemLink::ClearTx() {
  if (fd_ < 0) return;
  (void)platform::tty::PurgeOutput(fd_);
  queued_.Clear();
}

std::chrono::nanoseconds SerialZmodemLink::OutputDrainTime() {
  if (fd_ < 0 || CallDown()) return std::chrono::nanoseconds(0);
  return queued_.TimeToDrain(fd_);
}
