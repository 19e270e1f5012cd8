#include "sim/usb_fast_data_phase.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>

#include "platform/syscall.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// A data phase that nobody ends is given up after this long (real time); a test that ends sooner
// stops the exchange itself.
constexpr std::chrono::seconds kPhaseLimit{60};
constexpr std::size_t kPacket = 1024;
constexpr std::size_t kFrameOverhead = 6;
constexpr std::uint8_t kPadByte = 0x5A;

enum class Wait { kReady, kStopped, kTimedOut };

// Waits until fd has the events (fd -1: only the stop), stop_fd became readable, or the real
// time-out passed. An fd that is ready wins over the stop.
Wait WaitFor(int fd, short events, int stop_fd, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, events, 0}};
  const int count = platform::RetryAfterSignal([&] { return ::poll(fds, 2, static_cast<int>(timeout.count())); });
  if (count <= 0) return Wait::kTimedOut;
  // What the PC sent before the stop is still taken.
  if ((fds[1].revents & (events | POLLHUP | POLLERR)) != 0) return Wait::kReady;
  return Wait::kStopped;
}

std::chrono::milliseconds Left(Clock::time_point end) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

// When the first and the last data byte moved; written to the record when the phase ends, so a
// packet costs no lock.
struct Times {
  std::optional<Clock::time_point> first;
  Clock::time_point last{};

  void Note() {
    last = Clock::now();
    if (!first) first = last;
  }
  void Into(UsbFastRecord& record) const {
    if (!first) return;
    record.first_byte = *first;
    record.last_byte = last;
  }
};

// One packet of the PC (a frame) into buffer; empty when the link closed, failed or the phase was
// stopped. With MSG_PEEK the packet stays on the line.
std::span<const std::uint8_t> TakePacket(const DataPhase& phase, Bytes& buffer, Clock::time_point end,
                                         int flags = 0) {
  while (true) {
    const long n =
        platform::RetryAfterSignal([&] { return ::recv(phase.link_fd, buffer.data(), buffer.size(), flags); });
    if (n > 0) return {buffer.data(), static_cast<std::size_t>(n)};
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return {};
    if (WaitFor(phase.link_fd, POLLIN, phase.stop_fd, Left(end)) != Wait::kReady) return {};
  }
}

// Sends one packet; false when the link failed or the phase was stopped.
bool SendPacket(const DataPhase& phase, std::span<const std::uint8_t> packet, Clock::time_point end) {
  while (true) {
    const long n = platform::RetryAfterSignal(
        [&] { return ::send(phase.link_fd, packet.data(), packet.size(), MSG_NOSIGNAL); });
    if (n >= 0) return static_cast<std::size_t>(n) == packet.size();
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (WaitFor(phase.link_fd, POLLOUT, phase.stop_fd, Left(end)) != Wait::kReady) return false;
  }
}

bool IsDataFrame(std::span<const std::uint8_t> frame) {
  return frame.size() >= kFrameOverhead + 1 && frame[0] == 0x02 && frame[2] == 0x15 && frame.back() == 0x03;
}

// The frames of an upload, unpacked, up to the block's size or the removal. An image (the upgrade
// announces no size) ends with its first frame of fewer than 1024 bytes, or, when its length is a
// multiple of 1024, at the PC's next request, which stays on the line for the exchange.
void TakeUpload(const DataPhase& phase, UsbFastRecord& record, const UsbFastFaults& faults, Clock::time_point end) {
  const bool sized = phase.service != SERVICE_SW_UPGRADE;
  const std::size_t block = sized ? phase.block_size : std::numeric_limits<std::size_t>::max();
  const std::size_t limit = std::min(block, faults.remove_after.value_or(block));
  Bytes got;
  got.reserve(std::min<std::size_t>(limit, 1 << 20));
  std::vector<std::string> wrong;
  std::vector<std::uint8_t> classes;
  Bytes buffer(64 * 1024);
  Times times;
  while (got.size() < limit) {
    if (!sized) {
      const std::span<const std::uint8_t> next = TakePacket(phase, buffer, end, MSG_PEEK);
      if (next.empty() || !IsDataFrame(next)) break;
    }
    const std::span<const std::uint8_t> frame = TakePacket(phase, buffer, end);
    if (frame.empty()) break;
    times.Note();
    if (!IsDataFrame(frame)) {
      wrong.push_back("frame of " + std::to_string(frame.size()) + " bytes is not a data frame");
      continue;
    }
    classes.push_back(frame[1]);
    const std::size_t n = static_cast<std::size_t>(frame[3]) << 8 | frame[4];
    const std::size_t carried = frame.size() - kFrameOverhead;
    if (n != carried) wrong.push_back("length " + std::to_string(n) + " in a frame of " + std::to_string(carried));
    if (carried > kPacket) wrong.push_back("frame of " + std::to_string(carried) + " data bytes");
    if (sized && carried < kPacket && got.size() + carried < block) {
      wrong.push_back("short frame of " + std::to_string(carried) + " at " + std::to_string(got.size()));
    }
    if (sized && got.size() + carried > block) {
      wrong.push_back("data beyond the block at " + std::to_string(got.size()));
    }
    got.insert(got.end(), frame.begin() + 5, frame.end() - 1);
    if (!sized && carried < kPacket) break;
  }
  if (faults.remove_after && phase.remove_device) phase.remove_device();
  if (phase.take_upload) phase.take_upload(got);
  std::lock_guard guard(record.lock);
  times.Into(record);
  record.uploaded_blocks.push_back(std::move(got));
  record.frame_faults.insert(record.frame_faults.end(), wrong.begin(), wrong.end());
  record.frame_classes.insert(record.frame_classes.end(), classes.begin(), classes.end());
}

// The block of a download in packets of 1024, with the faults asked for.
void SendDownload(const DataPhase& phase, UsbFastRecord& record, const BlockContent& content,
                  const UsbFastFaults& faults, Clock::time_point end) {
  const std::size_t block = phase.block_size;
  Bytes bytes = content(phase.block_address, phase.block_size);
  bytes.resize(block + kPacket * faults.extra_packets, kPadByte);
  const std::size_t total = block + kPacket * faults.extra_packets;
  Bytes packet;
  Times times;
  const auto end_phase = [&](bool all_sent) {
    std::lock_guard guard(record.lock);
    times.Into(record);
    if (all_sent) ++record.downloads_sent;
  };
  for (std::size_t at = 0; at < total; at += kPacket) {
    if (faults.remove_after && at >= *faults.remove_after) {
      if (phase.remove_device) phase.remove_device();
      return end_phase(false);
    }
    const std::size_t carried = std::min(kPacket, total - at);
    std::span<const std::uint8_t> out(bytes.data() + at, carried);
    const auto here = [&](const std::optional<std::size_t>& offset) {
      return offset && *offset >= at && *offset < at + kPacket;
    };
    const bool is_short = here(faults.short_packet_at);
    const bool is_long = here(faults.long_packet_at);
    if (carried < kPacket || is_short || is_long) {
      packet.assign(out.begin(), out.end());
      if (faults.pad_last_packet) packet.resize(kPacket, kPadByte);
      if (is_short) packet.resize(std::min(packet.size(), faults.short_packet_bytes));
      if (is_long) packet.resize(kPacket + 1, kPadByte);
      out = packet;
    }
    if (!SendPacket(phase, out, end)) return end_phase(false);
    times.Note();
    // The PC has failed the transfer at a wrong packet: nothing more is sent.
    if (is_short || is_long) return end_phase(false);
  }
  end_phase(true);
}

}  // namespace

std::function<void(const DataPhase&)> UsbFastDataPhase(std::shared_ptr<UsbFastRecord> record, BlockContent content,
                                                       UsbFastFaults faults) {
  return [record, content, faults](const DataPhase& phase) {
    if (phase.link_fd < 0) return;
    const Clock::time_point end = Clock::now() + kPhaseLimit;
    if (faults.stall.count() > 0) {
      const platform::Deadline stall(faults.stall);
      if (WaitFor(-1, 0, phase.stop_fd, std::chrono::milliseconds(stall.RemainingPollMs())) == Wait::kStopped) return;
    }
    if (phase.upload) {
      TakeUpload(phase, *record, faults, end);
    } else {
      SendDownload(phase, *record, content, faults, end);
    }
  };
}

}  // namespace sim
