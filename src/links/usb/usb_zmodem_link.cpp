#include "links/usb/usb_zmodem_link.h"

#include <algorithm>
#include <cstring>

#include "links/usb/usb_line.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

namespace {

// The device's packets are gathered here; a read of the device asks for as much as fits.
constexpr std::size_t kBufferSize = 64 * 1024;
// At most this many waiting bytes are read and dropped by a purge of the input.
constexpr int kClearRxMost = 20480;
// A byte read waits as long as on the serial cable: 700 polls of 5 ms.
constexpr int kReadPolls = 700;

}  // namespace

UsbZmodemLink::UsbZmodemLink(UsbLine& line) : line_(line), buffer_(kBufferSize) {}

bool UsbZmodemLink::Write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  return line_.Write(bytes) == 1;
}

int UsbZmodemLink::Fill(const platform::Deadline& deadline) {
  if (Held() > 0) return Held();
  begin_ = end_ = 0;
  if (!line_.IsOpen()) return 0;
  const int count = line_.ReadWithin(std::span(buffer_), deadline);
  if (count > 0) end_ = static_cast<std::size_t>(count);
  return Held();
}

int UsbZmodemLink::Read(std::span<std::uint8_t> buffer) {
  if (Fill(platform::Deadline(platform::Millis(0))) == 0) return 0;
  const std::size_t n = std::min(buffer.size(), end_ - begin_);
  std::memcpy(buffer.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return static_cast<int>(n);
}

// The time-out is real time: the protocol has already turned its own time into it.
bool UsbZmodemLink::WaitReadable(std::chrono::nanoseconds timeout) {
  return Fill(platform::Deadline(platform::Millis(0), timeout)) > 0;
}

int UsbZmodemLink::Available() { return Fill(platform::Deadline(platform::Millis(0))); }

int UsbZmodemLink::ReadPolls() const { return kReadPolls; }

bool UsbZmodemLink::IsLinkDown() { return line_.Removed(); }

// dbferry reads and drops what the device still has waiting and traces how much; swlift only
// forgets what has been read into the buffer.
void UsbZmodemLink::ClearRx() {
  int dropped = std::min(Held(), kClearRxMost);
  begin_ = end_ = 0;
  if (!platform::Variant().usb_clear_rx_reads) return;
  while (dropped < kClearRxMost && line_.IsOpen()) {
    const std::size_t room = static_cast<std::size_t>(kClearRxMost - dropped);
    const int count = line_.ReadWithin(std::span(buffer_).first(std::min(room, buffer_.size())), platform::Millis(0));
    if (count <= 0) break;
    dropped += count;
  }
  if (dropped > 0) WriteTraceF("%d bytes was read and removed in ClearRxBuffer", dropped);
}

void UsbZmodemLink::SetFirstInput(std::vector<std::uint8_t> first_input) {
  if (first_input.size() > buffer_.size()) buffer_.resize(first_input.size());
  std::copy(first_input.begin(), first_input.end(), buffer_.begin());
  begin_ = 0;
  end_ = first_input.size();
}
