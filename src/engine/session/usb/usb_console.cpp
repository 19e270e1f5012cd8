#include "engine/session/usb/usb_console.h"

#include <algorithm>

#include "engine/core/frames.h"

namespace {

constexpr std::size_t kLengthField = 3;  // offset of the length's high byte
constexpr std::size_t kTextStart = 5;
constexpr std::size_t kMaxWrapperText = 0xFFFF;

// What the bytes at the front of pending are.
enum class Front {
  kIncomplete,  // the start of a wrapper: wait for more
  kWrapper,     // a whole wrapper
  kFrame,       // an STX that starts no wrapper: a maintenance frame or noise
  kNoise,       // a byte that starts nothing
};

struct FrontScan {
  Front what;
  std::size_t length = 0;  // of a whole wrapper
};

FrontScan ScanFront(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != STX) return {Front::kNoise};
  if (bytes.size() < 2) return {Front::kIncomplete};
  if (bytes[1] != CLASS_USB_CONSOLE) return {Front::kFrame};
  if (bytes.size() < 3) return {Front::kIncomplete};
  if (bytes[2] != kConsoleWrapperType) return {Front::kFrame};
  if (bytes.size() < kTextStart) return {Front::kIncomplete};
  const std::size_t text = (static_cast<std::size_t>(bytes[kLengthField]) << 8) | bytes[kLengthField + 1];
  const std::size_t total = text + kConsoleWrapperOverhead;
  if (total > kConsolePendingLimit) return {Front::kFrame};
  if (bytes.size() < total) return {Front::kIncomplete};
  return bytes[total - 1] == ETX ? FrontScan{Front::kWrapper, total} : FrontScan{Front::kFrame};
}

}  // namespace

std::vector<std::uint8_t> BuildConsoleWrapper(std::string_view text) {
  const std::size_t length = std::min(text.size(), kMaxWrapperText);
  std::vector<std::uint8_t> wrapper;
  wrapper.reserve(length + kConsoleWrapperOverhead);
  wrapper.push_back(STX);
  wrapper.push_back(CLASS_USB_CONSOLE);
  wrapper.push_back(kConsoleWrapperType);
  wrapper.push_back(static_cast<std::uint8_t>(length >> 8));
  wrapper.push_back(static_cast<std::uint8_t>(length & 0xFF));
  wrapper.insert(wrapper.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  wrapper.push_back(ETX);
  return wrapper;
}

// The held start of a wrapper and the new read are scanned as one: a wrapper may straddle them.
// Only an incomplete wrapper is ever held, so what is held stays under the bound.
UsbConsoleReader::Cut UsbConsoleReader::Feed(std::span<const std::uint8_t> read) {
  Cut cut;
  pending_.insert(pending_.end(), read.begin(), read.end());
  std::size_t at = 0;
  while (at < pending_.size()) {
    const std::span<const std::uint8_t> rest(pending_.data() + at, pending_.size() - at);
    const FrontScan front = ScanFront(rest);
    if (front.what == Front::kIncomplete) break;
    if (front.what == Front::kWrapper) {
      cut.texts.emplace_back(reinterpret_cast<const char*>(rest.data()) + kTextStart,
                             front.length - kConsoleWrapperOverhead);
      at += front.length;
      continue;
    }
    if (front.what == Front::kFrame && keep_frames_) {
      // The frame starts in this read or in the bytes held from the last one; it and the rest of
      // the read are the frame receiver's.
      cut.frame.emplace(rest.begin(), rest.end());
      at = pending_.size();
      break;
    }
    ++skipped_;
    ++at;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return cut;
}
