#include "links/usb/usb_zmodem_link.h"

#include <algorithm>
#include <cstring>

#include "links/usb/usb_line.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/program_variant.h"

namespace {

// At most this many waiting bytes are counted by a purge of the input.
constexpr int kClearRxMost = 20480;
// A byte read waits as long as on the serial cable: 700 polls of 5 ms.
constexpr int kReadPolls = 700;
// The reader's reads of the device end after this long without a packet, so that a stop is seen
// soon (plus whatever the library's own read waits).
constexpr std::chrono::milliseconds kReaderSlice{100};
// What one read of the device asks for.
constexpr std::size_t kReadLength = 64 * 1024;

}  // namespace

UsbZmodemLink::UsbZmodemLink(UsbLine& line) : line_(line), queue_(kUsbReceiveQueueSize) {}

UsbZmodemLink::~UsbZmodemLink() { StopReader(); }

bool UsbZmodemLink::Write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  const int result = line_.Write(bytes);
  last_write_short_ = result == 0;
  return result == 1;
}

int UsbZmodemLink::Read(std::span<std::uint8_t> buffer) {
  StartReader();
  std::lock_guard guard(lock_);
  return static_cast<int>(TakeLocked(buffer));
}

// The time-out is real time: the protocol has already turned its own time into it.
bool UsbZmodemLink::WaitReadable(std::chrono::nanoseconds timeout) {
  StartReader();
  std::unique_lock guard(lock_);
  changed_.wait_for(guard, timeout, [this] { return count_ > 0 || !reading_ || removed_; });
  return count_ > 0;
}

int UsbZmodemLink::Available() {
  StartReader();
  std::lock_guard guard(lock_);
  return static_cast<int>(count_);
}

int UsbZmodemLink::ReadPolls() const { return kReadPolls; }

bool UsbZmodemLink::IsLinkDown() {
  {
    std::lock_guard guard(lock_);
    if (read_failed_ || removed_) return true;
  }
  return line_.Removed();
}

// dbferry drops what has been received and says how much; swlift drops it without a word. Before
// the reader runs, dbferry reads and drops what the device still has waiting, as it always has.
void UsbZmodemLink::ClearRx() {
  bool reader_started = false;
  int dropped = 0;
  {
    std::lock_guard guard(lock_);
    dropped = static_cast<int>(std::min<std::size_t>(count_, kClearRxMost));
    DropLocked();
    reader_started = started_;
  }
  if (!platform::Variant().clear_rx_reads) return;
  if (!reader_started) {
    std::vector<std::uint8_t> waste(kClearRxMost);
    while (dropped < kClearRxMost && line_.IsOpen()) {
      const auto room = static_cast<std::size_t>(kClearRxMost - dropped);
      const int count = line_.ReadWithin(std::span(waste).first(room), platform::Millis(0));
      if (count <= 0) break;
      dropped += count;
    }
  }
  if (dropped > 0) WriteTraceF("%d bytes was read and removed in ClearRxBuffer", dropped);
}

void UsbZmodemLink::SetFirstInput(std::vector<std::uint8_t> first_input) {
  StopReader();
  std::lock_guard guard(lock_);
  if (first_input.size() > queue_.size()) queue_.resize(first_input.size());
  DropLocked();
  PutLocked(first_input);
  in_data_phase_ = true;
  started_ = false;
  read_failed_ = false;
  removed_ = false;
}

void UsbZmodemLink::EndDataPhase() {
  StopReader();
  std::lock_guard guard(lock_);
  DropLocked();
  in_data_phase_ = false;
}

void UsbZmodemLink::DeviceRemoved() {
  {
    std::lock_guard guard(lock_);
    removed_ = true;
  }
  changed_.notify_all();
}

bool UsbZmodemLink::ReaderRunning() const {
  std::lock_guard guard(lock_);
  return reading_;
}

void UsbZmodemLink::StartReader() {
  std::lock_guard thread_guard(thread_lock_);
  {
    std::lock_guard guard(lock_);
    if (!in_data_phase_ || started_ || removed_) return;
    if (!line_.IsOpen() || line_.Removed()) return;
    started_ = true;
    reading_ = true;
    stop_ = false;
  }
  reader_ = std::thread([this] { ReaderMain(); });
}

void UsbZmodemLink::StopReader() {
  std::lock_guard thread_guard(thread_lock_);
  if (!reader_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
  std::lock_guard guard(lock_);
  stop_ = false;
  reading_ = false;
}

// The library is always asked for a whole read's length, as the link has always asked (a read
// shorter than the device's packet might cut it); the bytes then go into the queue as it has room.
// Dropping them instead would not always be noticed: a lost stretch that begins and ends between
// two sub-packets leaves sub-packets with good CRCs written at the wrong place.
void UsbZmodemLink::ReaderMain() {
  std::vector<std::uint8_t> chunk(kReadLength);
  bool failed = false;
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stop_) break;
    }
    const int count = line_.ReadWithin(chunk, platform::Deadline(platform::Millis(0), kReaderSlice));
    failed = count < 0 || (count == 0 && line_.Removed());
    if (count > 0 && !Queue(std::span(chunk).first(static_cast<std::size_t>(count)))) break;
    if (failed) break;
  }
  {
    std::lock_guard guard(lock_);
    reading_ = false;
    if (failed) read_failed_ = true;
  }
  changed_.notify_all();
}

bool UsbZmodemLink::Queue(std::span<const std::uint8_t> bytes) {
  std::unique_lock guard(lock_);
  while (!bytes.empty()) {
    changed_.wait(guard, [this] { return stop_ || count_ < queue_.size(); });
    if (stop_) return false;
    const std::size_t n = std::min(bytes.size(), queue_.size() - count_);
    PutLocked(bytes.first(n));
    bytes = bytes.subspan(n);
    changed_.notify_all();
  }
  return true;
}

void UsbZmodemLink::PutLocked(std::span<const std::uint8_t> bytes) {
  std::size_t at = (head_ + count_) % queue_.size();
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min(bytes.size() - done, queue_.size() - at);
    std::memcpy(queue_.data() + at, bytes.data() + done, n);
    done += n;
    at = 0;
  }
  count_ += bytes.size();
}

std::size_t UsbZmodemLink::TakeLocked(std::span<std::uint8_t> buffer) {
  const std::size_t total = std::min(buffer.size(), count_);
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min(total - done, queue_.size() - head_);
    std::memcpy(buffer.data() + done, queue_.data() + head_, n);
    done += n;
    head_ = (head_ + n) % queue_.size();
  }
  count_ -= total;
  if (total > 0) changed_.notify_all();
  return total;
}

void UsbZmodemLink::DropLocked() {
  head_ = 0;
  count_ = 0;
  changed_.notify_all();
}
