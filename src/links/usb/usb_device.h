// CUsbDevice: the vendor library's USB device as the USB sessions use it. The process keeps one
// device handle, g_hUsbDevice (with the library that opened it, under a lock): opening closes a
// handle still kept from before, closing closes it once and leaves -1, and reads and writes work
// on the kept handle. Every result of the library is checked against the length asked before a
// byte of the buffer is believed.
//
// The library's device handle is an int; any negative one is no device.
//
// Threads: one thread at a time uses the device (the session worker, or the transfer thread while
// the worker waits for the transfer); the kept handle may be looked at from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/clock.h"

// The library's two reads: the program's own (ReadWithSetupPacket in dbferry, Read in swlift) and
// the raw Read a FAST download uses.
enum class UsbReadOperation { kProgram, kRaw };

class CUsbDevice {
 public:
  CUsbDevice() = default;
  // Closes the kept handle when it is still the one this object opened.
  virtual ~CUsbDevice();
  CUsbDevice(const CUsbDevice&) = delete;
  CUsbDevice& operator=(const CUsbDevice&) = delete;

  // Loads the library the settings name and opens the device: 0, or -1 when there is no library,
  // an operation is missing or there is no device (the trace file says which of the first two).
  // A handle still kept from an earlier open is closed first.
  [[nodiscard]] int Open();
  // Reads up to length bytes: the count (0 to length); -1 for a null buffer, without a device, or
  // when the library's result lies outside 0 to length.
  [[nodiscard]] int Read(unsigned char* buffer, int length, UsbReadOperation operation = UsbReadOperation::kProgram);
  // Writes one packet with WriteWithSetupPacket: 1 when every byte went, 0 (after the trace line
  // "Write Error\n") when the library wrote another count, -1 without a device.
  [[nodiscard]] int Write(const unsigned char* buffer, int length);
  // Writes one FAST frame as one packet: with WriteWithSetupPacket, or (setup_packet) announced by
  // dwSendSetupPacket(handle, 0x43, 0x13, length, 0, the frame's first byte, 0) and written with
  // Write. The library's count; -1 without a device, or for a frame too long to announce (64 KiB).
  [[nodiscard]] int WriteFrame(std::span<const std::uint8_t> frame, bool setup_packet);
  // Closes the kept handle (once) with CloseDevice; the kept handle is -1 afterwards. Always 0.
  int Close();

  // Reads as Read does, asking again while the library delivers nothing, until bytes come, a read
  // fails, give_up says so (asked between reads) or the deadline passes. A library that answers
  // "nothing" at once is asked less and less often (100 us doubling to 2 ms, real time); one that
  // waits inside its read is asked again at once. The count; 0 when nothing came.
  [[nodiscard]] int ReadWithin(std::span<std::uint8_t> buffer, const platform::Deadline& deadline,
                               const std::function<bool()>& give_up,
                               UsbReadOperation operation = UsbReadOperation::kProgram);

  // Hands the removal notice's descriptor to the library (RegisterNotificationWindowHandle).
  void RegisterNotification(int notify_fd);

  // The handle this object's open obtained (-1: none, or closed).
  [[nodiscard]] int Handle() const { return m_hDevice; }

 private:
  int m_hDevice = -1;
};

// The process's kept device handle (-1: none). For tests and traces.
[[nodiscard]] int UsbKeptHandle();
