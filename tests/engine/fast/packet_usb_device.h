// A USB device for FAST of the tests' and benchmarks' own, with no vendor library: one end of a
// packet socket pair (one write a packet, one read a packet), whose other end the exchange's side
// of a data phase uses as its link.
//
// Threads: the transfer thread writes and reads; Remove and Removed may come from any thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

#include "links/usb/usb_fast_device.h"
#include "links/usb/usb_removed.h"
#include "platform/clock.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace testing_support {

// The device as FAST sees it, over one end of a packet socket pair: a frame is one packet, a read
// takes one packet (a packet longer than the buffer is a failure, as the library's count beyond
// what was asked), and removal is a flag the exchange's side sets.
class PacketUsbDevice final : public UsbFastDevice {
 public:
  PacketUsbDevice() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    pc_ = platform::UniqueFd(fds[0]);
    exchange_ = platform::UniqueFd(fds[1]);
  }

  [[nodiscard]] int ExchangeFd() const { return exchange_.Get(); }
  void Remove() { removed_ = true; }

  int WriteFrame(std::span<const std::uint8_t> frame, bool setup_packet) override {
    int write = 0;
    {
      std::lock_guard guard(lock_);
      setup_packets_.push_back(setup_packet);
      write = static_cast<int>(setup_packets_.size());
    }
    // A library that wrote one byte less than it was given.
    if (shorten_write == write) frame = frame.first(frame.size() - 1);
    while (!removed_) {
      const long n = platform::RetryAfterSignal(
          [&] { return ::send(pc_.Get(), frame.data(), frame.size(), MSG_NOSIGNAL); });
      if (n >= 0) return static_cast<int>(n);
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      pollfd out{pc_.Get(), POLLOUT, 0};
      (void)::poll(&out, 1, 10);
    }
    return -1;
  }

  int ReadData(std::span<std::uint8_t> buffer, platform::Millis protocol_time,
               const std::atomic<bool>& stop) override {
    const platform::Deadline deadline(protocol_time);
    while (!stop) {
      if (removed_) return -1;
      const long n = platform::RetryAfterSignal(
          [&] { return ::recv(pc_.Get(), buffer.data(), buffer.size(), MSG_TRUNC); });
      if (n > static_cast<long>(buffer.size())) return -1;
      if (n > 0) return static_cast<int>(n);
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
      if (deadline.Expired()) return 0;
      pollfd in{pc_.Get(), POLLIN, 0};
      (void)::poll(&in, 1, std::min(deadline.RemainingPollMs(), 10));
    }
    return 0;
  }

  bool Removed() const override { return removed_ || g_bUsbRemoved; }

  // Whether each frame was written with a setup packet.
  [[nodiscard]] std::vector<bool> SetupPackets() {
    std::lock_guard guard(lock_);
    return setup_packets_;
  }

  int shorten_write = 0;  // the write (1 the first) that falls one byte short; 0 none

 private:
  platform::UniqueFd pc_;
  platform::UniqueFd exchange_;
  std::atomic<bool> removed_{false};
  std::mutex lock_;
  std::vector<bool> setup_packets_;
};

}  // namespace testing_support
