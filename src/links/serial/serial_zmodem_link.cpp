#include "links/serial/serial_zmodem_link.h"

#include <algorithm>
#include <array>

#include "links/serial/serial_port.h"
#include "links/serial/serial_watch.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

namespace {

constexpr int kClearRxMost = 20480;
// The sender asks after every sub-packet whether the line is down, and looking at the port is a
// system call: the port is asked at most this often. A write to a line that has hung up fails
// (EIO, or POLLHUP while it waits for room), and the question after it asks the port at once.
constexpr std::chrono::milliseconds kHangUpLookEvery{100};

}  // namespace

SerialZmodemLink::SerialZmodemLink(CSerialPort& port, SerialWatch& watch) : port_(port), watch_(watch) {}

bool SerialZmodemLink::Usable() const { return port_.IsOpen() && !watch_.CallDown(); }

bool SerialZmodemLink::FromQueue() const { return watch_.QueueMode(); }

bool SerialZmodemLink::Write(std::span<const std::uint8_t> bytes) {
  if (!Usable()) return false;
  if (port_.WritePort(bytes)) return true;
  next_hang_up_look_ = {};
  return false;
}

// The port is non-blocking: a read takes what is waiting.
int SerialZmodemLink::Read(std::span<std::uint8_t> buffer) {
  if (!Usable()) return 0;
  if (FromQueue()) return watch_.Queue().ReadFromQ(buffer.data(), static_cast<int>(buffer.size()));
  return port_.ReadPort(buffer.data(), static_cast<int>(buffer.size()));
}

bool SerialZmodemLink::WaitReadable(std::chrono::nanoseconds timeout) {
  if (!Usable()) return false;
  if (FromQueue()) return watch_.Queue().WaitForData(timeout);
  if (hung_up_) return false;
  const auto input = port_.WaitInput(std::chrono::ceil<std::chrono::milliseconds>(timeout));
  if (input == platform::tty::LineInput::kHungUp) hung_up_ = true;
  return input == platform::tty::LineInput::kWaiting;
}

// While the watch thread moves the port's input into the receive queue, what waits is in the queue.
int SerialZmodemLink::Available() {
  if (!Usable()) return 0;
  if (FromQueue()) return watch_.Queue().GetCount();
  return port_.InputCount();
}

// A hang-up is a lost link on every serial line: the port was seen hung up by the watch thread
// (which reads it while the queue carries the input), by our own waits, or now. A write may meet
// the hang-up before the watch thread does, so the port itself is asked as well (after a failed
// write at once, otherwise at most every kHangUpLookEvery). A cable pulled at a real UART is
// silence and is left to the time-outs. A port that is not open carries nothing.
bool SerialZmodemLink::IsLinkDown() {
  if (!port_.IsOpen() || watch_.CallDown()) return true;
  if (!hung_up_) hung_up_ = (FromQueue() && watch_.PortHungUp()) || (TimeToLookAtThePort() && port_.HungUp());
  return hung_up_;
}

bool SerialZmodemLink::TimeToLookAtThePort() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_hang_up_look_) return false;
  next_hang_up_look_ = now + kHangUpLookEvery;
  return true;
}

bool SerialZmodemLink::IsCallDown() const { return watch_.CallDown(); }

void SerialZmodemLink::ClearRx() {
  if (FromQueue()) {
    watch_.Queue().Reset();
    return;
  }
  if (!port_.IsOpen()) return;
  // swlift only purges: nothing is read, so nothing is counted or traced.
  if (!platform::Variant().clear_rx_reads) {
    (void)port_.PurgeRx();
    return;
  }
  std::array<std::uint8_t, kClearRxMost> dropped{};
  const int n = Read(dropped);
  (void)port_.PurgeRx();
  if (n > 0) WriteTraceF("%d bytes was read and removed in ClearRxBuffer", n);
}

void SerialZmodemLink::ClearTx() { (void)port_.PurgeTx(); }

std::chrono::nanoseconds SerialZmodemLink::OutputDrainTime() {
  if (!Usable()) return std::chrono::nanoseconds(0);
  return port_.OutputDrainTime();
}
