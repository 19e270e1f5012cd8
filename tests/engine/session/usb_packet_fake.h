// A scripted USB device for the unit tests of the USB frame link and console: each read hands out
// the next scripted packet (or a failure, or nothing), cut to the buffer asked for, and each write
// is recorded with the scripted result. Used on one thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "engine/session/usb/usb_console.h"
#include "engine/session/usb/usb_frame_link.h"

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Wrapper(std::string_view text) { return BuildConsoleWrapper(text); }

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ScriptedUsbPackets final : public UsbPacketLine {
 public:
  // A read result: bytes, or a failed read (kFailed), or nothing within the wait (empty bytes).
  struct Read {
    Bytes bytes;
    bool failed = false;
  };
  static Read Failed() { return {{}, true}; }

  // The coming reads, in order; nothing comes when the list runs out.
  void ScriptReads(std::vector<Read> reads) { reads_.assign(reads.begin(), reads.end()); }
  // The coming write results (1 whole, 0 short, -1 no device); 1 when the list runs out.
  void ScriptWrites(std::vector<int> results) { write_results_.assign(results.begin(), results.end()); }
  void Remove() { removed_ = true; }

  int Write(std::span<const std::uint8_t> bytes) override {
    int result = 1;
    if (!write_results_.empty()) {
      result = write_results_.front();
      write_results_.pop_front();
    }
    writes.emplace_back(bytes.begin(), bytes.end());
    return result;
  }

  int ReadWithin(std::span<std::uint8_t> buffer, platform::Millis protocol_time) override {
    ++reads_done;
    waits.push_back(protocol_time);
    if (reads_.empty()) return 0;
    Read next = reads_.front();
    reads_.pop_front();
    if (next.failed) return -1;
    const std::size_t count = std::min(next.bytes.size(), buffer.size());
    std::copy_n(next.bytes.begin(), count, buffer.begin());
    return static_cast<int>(count);
  }

  bool Removed() const override { return removed_; }

  std::vector<Bytes> writes;
  std::vector<platform::Millis> waits;
  int reads_done = 0;

 private:
  std::deque<Read> reads_;
  std::deque<int> write_results_;
  bool removed_ = false;
};

}  // namespace fakes
