// The USB back-end of a ZMODEM transfer: the device's packets, written with the program's write
// operation (a write succeeds only when every byte went; one the library counted short is told as
// such, and the transfer lets the receiver ask for the lost data again) and read with the
// program's read as one stream. Bytes that came behind the last session frame before the data
// phase are the stream's first. The link is down once the device was removed or its read failed.
//
// The sender asks after every data sub-packet whether the receiver has said something, and a
// library's read may wait a while of its own for a packet (the contract allows it): asking the
// device there would cost that wait per sub-packet. So during a data phase one reader thread of
// the link reads the device into a bounded queue, and the protocol's reads, its questions and its
// waits only look at the queue. The reader starts at the first Read, Available or WaitReadable of
// a data phase (a FAST transfer reads the device itself and never calls them, so it never starts
// it) and is stopped and joined by EndDataPhase, by the line's close and by the destructor; what
// is still queued then is dropped (the exchange sends nothing more before the PC's next frame).
// A full queue holds the reader back (with the one read it has in hand) until the transfer has
// read, so no byte is lost.
//
// Made and owned by its UsbLine (usb_line.h). Threads: the protocol's operations are used by one
// thread at a time (the transfer thread, then the cancel sequence after its end); SetFirstInput
// and EndDataPhase by the session worker while no transfer runs; DeviceRemoved from any thread.
// The reader thread touches only the line's read and the queue, which is under the link's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "links/zmodem_link.h"

class UsbLine;

// What the link's reader may hold before it waits for the transfer to read.
inline constexpr std::size_t kUsbReceiveQueueSize = 64 * 1024;

class UsbZmodemLink final : public ZmodemLink {
 public:
  explicit UsbZmodemLink(UsbLine& line);
  ~UsbZmodemLink() override;  // stops the reader
  UsbZmodemLink(const UsbZmodemLink&) = delete;
  UsbZmodemLink& operator=(const UsbZmodemLink&) = delete;

  [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes) override;
  // A write the library counted short (the device still there or not: a removal shows as the link
  // being down, which the transfer asks first).
  [[nodiscard]] bool LastWriteWentShort() const override { return last_write_short_; }
  [[nodiscard]] int Read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] bool WaitReadable(std::chrono::nanoseconds timeout) override;
  [[nodiscard]] int Available() override;
  [[nodiscard]] int ReadPolls() const override;
  [[nodiscard]] bool IsLinkDown() override;
  void ClearRx() override;
  void ClearTx() override {}  // a packet the library took is gone; nothing waits to be sent

  // Begins a data phase: bytes to be read ahead of the device (replacing what the queue held).
  void SetFirstInput(std::vector<std::uint8_t> first_input);
  // Ends the data phase: stops and joins the reader and drops what it queued. Until the next
  // SetFirstInput the device is not read through this link.
  void EndDataPhase();
  // The device was removed: waits end at once. Any thread; never blocks for long.
  void DeviceRemoved();

  // True while the reader thread runs (for tests).
  [[nodiscard]] bool ReaderRunning() const;

 private:
  // Starts the reader when the data phase has not started one yet and the device can be read.
  void StartReader();
  void StopReader();
  void ReaderMain();
  // Moves bytes into the queue, waiting for room; false when the reader was asked to stop.
  bool Queue(std::span<const std::uint8_t> bytes);
  // With lock_ held.
  void PutLocked(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::size_t TakeLocked(std::span<std::uint8_t> buffer);
  void DropLocked();

  UsbLine& line_;
  std::atomic<bool> last_write_short_{false};

  std::mutex thread_lock_;  // the reader's start and join
  std::thread reader_;

  mutable std::mutex lock_;
  std::condition_variable changed_;  // bytes queued, room made, the reader ended, a removal, a stop
  std::vector<std::uint8_t> queue_;  // a ring: count_ bytes from head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool in_data_phase_ = false;  // the device may be read through the link
  bool started_ = false;        // the reader was started in this data phase
  bool reading_ = false;        // the reader runs
  bool stop_ = false;           // the reader is asked to end
  bool read_failed_ = false;    // the reader ended on a failed read
  bool removed_ = false;        // the device's removal was told
};
