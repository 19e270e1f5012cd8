#include "engine/zmodem/serial_zmodem_link.h"

#include <poll.h>

#include <array>

#include "engine/core/trace_file.h"
#include "engine/session/session_state.h"
#include "engine/transfer/transfer_request.h"
#include "platform/syscall.h"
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
  // The descriptor is non-blocking (see the constructor): a read takes what is waiting.
  const long n = platform::tty::ReadAvailable(fd_, buffer);
  return n > 0 ? static_cast<int>(n) : 0;
}

bool SerialZmodemLink::WaitReadable(std::chrono::nanoseconds timeout) {
  if (fd_ < 0 || CallDown()) return false;
  if (FromQueue()) return g_RecvQueue.WaitForData(timeout);
  pollfd waiting{fd_, POLLIN, 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, static_cast<int>(ms)); }) > 0;
}

// While the watch thread moves the port's input into the receive queue, what waits is in the queue.
int SerialZmodemLink::Available() {
  if (fd_ < 0 || CallDown()) return 0;
  if (FromQueue()) return g_RecvQueue.GetCount();
  return std::max(platform::tty::InputCount(fd_), 0);
}

bool SerialZmodemLink::IsLinkDown() { return CallDown(); }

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
