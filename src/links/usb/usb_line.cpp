#include "links/usb/usb_line.h"

#include "links/usb/usb_device.h"
#include "links/usb/usb_removal_watch.h"
#include "links/usb/usb_removed.h"
#include "links/usb/usb_zmodem_link.h"

struct UsbLine::Parts {
  explicit Parts(UsbLine& line) : link(line) {}

  CUsbDevice device;
  UsbRemovalWatch watch;
  UsbZmodemLink link;
  bool open = false;
};

UsbLine::UsbLine() : parts_(std::make_unique<Parts>(*this)) {}

UsbLine::~UsbLine() { Close(); }

bool UsbLine::Open(std::function<void()> on_removed) {
  Close();
  if (parts_->device.Open() != 0) return false;
  // Registered right after the open, with notices about an earlier device already thrown away.
  // The data link hears of the removal too, so that a transfer waiting for bytes stops at once.
  const int notify_fd = parts_->watch.Start([this, on_removed = std::move(on_removed)] {
    parts_->link.DeviceRemoved();
    if (on_removed) on_removed();
  });
  if (notify_fd >= 0) parts_->device.RegisterNotification(notify_fd);
  parts_->link.SetFirstInput({});
  parts_->open = true;
  return true;
}

// The data link's reader goes first (it reads the device and asks the watch), then the watch: once
// the device is closed, a notice is about nothing of ours.
void UsbLine::Close() {
  parts_->link.EndDataPhase();
  parts_->watch.Stop();
  if (!parts_->open) return;
  (void)parts_->device.Close();
  parts_->open = false;
}

bool UsbLine::IsOpen() const { return parts_->open; }

// A call that failed looks for the removal notice before its caller hears of the failure, so a
// failure that the removal caused is always reported as the removal.
int UsbLine::Write(std::span<const std::uint8_t> bytes) {
  const int result = parts_->device.Write(bytes.data(), static_cast<int>(bytes.size()));
  if (result != 1) (void)parts_->watch.PollNow();
  return result;
}

int UsbLine::ReadWithin(std::span<std::uint8_t> buffer, platform::Millis protocol_time) {
  return ReadWithin(buffer, platform::Deadline(protocol_time));
}

int UsbLine::ReadWithin(std::span<std::uint8_t> buffer, const platform::Deadline& deadline) {
  const int count = parts_->device.ReadWithin(buffer, deadline, [this] { return Removed(); });
  if (count < 0) (void)parts_->watch.PollNow();
  return count;
}

ZmodemLink& UsbLine::DataLink() { return parts_->link; }

void UsbLine::SetDataLinkFirstInput(std::vector<std::uint8_t> first_input) {
  parts_->link.SetFirstInput(std::move(first_input));
}

void UsbLine::EndDataPhase() { parts_->link.EndDataPhase(); }

int UsbLine::WriteFrame(std::span<const std::uint8_t> frame, bool setup_packet) {
  const int count = parts_->device.WriteFrame(frame, setup_packet);
  if (count != static_cast<int>(frame.size())) (void)parts_->watch.PollNow();
  return count;
}

int UsbLine::ReadData(std::span<std::uint8_t> buffer, platform::Millis protocol_time, const std::atomic<bool>& stop) {
  const int count = parts_->device.ReadWithin(
      buffer, platform::Deadline(protocol_time), [this, &stop] { return stop.load() || Removed(); },
      UsbReadOperation::kRaw);
  if (count < 0) (void)parts_->watch.PollNow();
  return count;
}

bool UsbLine::Removed() const { return parts_->watch.Removed() || g_bUsbRemoved.load(); }
