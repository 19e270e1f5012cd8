#include "links/usb/usb_device.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "links/usb/usb_library.h"
#include "logging/outside_text.h"
#include "logging/trace_file.h"
#include "platform/profile_keys.h"
#include "platform/profile_store.h"
#include "platform/program_variant.h"

namespace {

// The request type and request that announce a FAST frame written with Write.
constexpr unsigned char kSetupRequestType = 0x43;
constexpr unsigned char kSetupRequest = 0x13;

// Between two reads that came back empty at once (a library that does not wait for the device
// itself), the first pause and the longest.
constexpr std::chrono::microseconds kFirstBackOff{100};
constexpr std::chrono::microseconds kLongestBackOff{2000};
// A read that took less than this did not wait.
constexpr std::chrono::microseconds kAtOnce{1000};

// The device handle the process keeps, with the library that opened it: a setting changed between
// two sessions still closes the old handle through the old library.
struct KeptDevice {
  int handle = -1;
  const UsbLibrary* library = nullptr;
};

std::mutex g_lock;
KeptDevice g_hUsbDevice;  // guarded by g_lock

KeptDevice Kept() {
  std::lock_guard guard(g_lock);
  return g_hUsbDevice;
}

// With g_lock held.
void CloseKept() {
  if (g_hUsbDevice.handle >= 0) (void)g_hUsbDevice.library->CloseDevice(g_hUsbDevice.handle);
  g_hUsbDevice = {};
}

}  // namespace

CUsbDevice::~CUsbDevice() {
  std::lock_guard guard(g_lock);
  if (m_hDevice >= 0 && g_hUsbDevice.handle == m_hDevice) CloseKept();
}

int CUsbDevice::Open() {
  std::lock_guard guard(g_lock);
  // One device at a time: a handle that an earlier session left open would otherwise stay open
  // for the rest of the process, with the library's threads watching it.
  if (g_hUsbDevice.handle >= 0) {
    WriteTrace("USB : closing an earlier device handle");
    CloseKept();
  }
  m_hDevice = -1;
  const UsbLibraryLoad load = LoadUsbLibrary(platform::Profile().Get(settings::kUsbLibrary));
  if (load.library == nullptr) {
    WriteTrace(EscapeOutsideText(load.reason));  // the loader's text names a path from the settings
    return -1;
  }
  const int handle = load.library->hOpenDevice();
  if (handle < 0) return -1;
  g_hUsbDevice = {handle, load.library};
  m_hDevice = handle;
  return 0;
}

int CUsbDevice::Read(unsigned char* buffer, int length, UsbReadOperation operation) {
  if (buffer == nullptr || length < 0) return -1;
  const KeptDevice kept = Kept();
  if (kept.handle < 0) return -1;
  // ReadWithSetupPacket takes the buffer twice, as the programs have always passed it.
  const int count = operation == UsbReadOperation::kProgram && platform::Variant().usb_read_with_setup_packet
                        ? kept.library->ReadWithSetupPacket(kept.handle, buffer, length, buffer)
                        : kept.library->Read(kept.handle, buffer, length);
  return count >= 0 && count <= length ? count : -1;
}

int CUsbDevice::Write(const unsigned char* buffer, int length) {
  if ((buffer == nullptr && length != 0) || length < 0) return -1;
  const KeptDevice kept = Kept();
  if (kept.handle < 0) return -1;
  const int count = kept.library->WriteWithSetupPacket(kept.handle, const_cast<unsigned char*>(buffer), length);
  if (count == length) return 1;
  WriteTrace("Write Error\n");
  return 0;
}

int CUsbDevice::WriteFrame(std::span<const std::uint8_t> frame, bool setup_packet) {
  const KeptDevice kept = Kept();
  if (kept.handle < 0) return -1;
  auto* bytes = const_cast<unsigned char*>(frame.data());
  const int length = static_cast<int>(frame.size());
  if (!setup_packet) return kept.library->WriteWithSetupPacket(kept.handle, bytes, length);
  // The setup packet announces the length in 16 bits: a longer frame could only be announced wrong.
  if (frame.size() > 0xFFFF) return -1;
  (void)kept.library->dwSendSetupPacket(kept.handle, kSetupRequestType, kSetupRequest,
                                        static_cast<unsigned short>(length), 0,
                                        static_cast<unsigned short>(frame.empty() ? 0 : frame.front()), 0);
  return kept.library->Write(kept.handle, bytes, length);
}

int CUsbDevice::Close() {
  std::lock_guard guard(g_lock);
  CloseKept();
  m_hDevice = -1;
  return 0;
}

int CUsbDevice::ReadWithin(std::span<std::uint8_t> buffer, const platform::Deadline& deadline,
                           const std::function<bool()>& give_up, UsbReadOperation operation) {
  std::chrono::microseconds back_off = kFirstBackOff;
  for (;;) {
    const auto asked = std::chrono::steady_clock::now();
    const int count = Read(buffer.data(), static_cast<int>(buffer.size()), operation);
    if (count != 0) return count;
    if (deadline.Expired() || (give_up && give_up())) return 0;
    if (std::chrono::steady_clock::now() - asked >= kAtOnce) {
      back_off = kFirstBackOff;
      continue;
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(back_off, deadline.RemainingReal()));
    back_off = std::min(back_off * 2, kLongestBackOff);
  }
}

void CUsbDevice::RegisterNotification(int notify_fd) {
  const KeptDevice kept = Kept();
  if (kept.handle >= 0) (void)kept.library->RegisterNotificationWindowHandle(kept.handle, notify_fd);
}

int UsbKeptHandle() { return Kept().handle; }
