#include "sim/pc_frame_reader.h"

#include <algorithm>
#include <utility>

#include "engine/core/frames.h"

namespace sim {

bool PcFrameReader::CarriesData(std::uint8_t frame_class, std::uint8_t type) {
  if (frame_class == CLASS_CONTROL) {
    return type == SERVICE_REQ || type == SERVICE_START_REQ || type == PASSWORD_REQ || type == DATABASE_INF;
  }
  if (frame_class == SERVICE_SW_UPGRADE || frame_class == SERVICE_DB_UPLOAD || frame_class == SERVICE_DB_DOWNLOAD) {
    return type == CHECKSUM_INF || type == RESTART_REQ;
  }
  return frame_class == CLASS_SERVICE_END && type == SERVICE_END_INF;
}

bool PcFrameReader::IsConsoleWrapper(std::uint8_t frame_class, std::uint8_t type) {
  return frame_class == CLASS_USB_CONSOLE && type == kConsoleTextWrapper;
}

void PcFrameReader::Append(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> PcFrameReader::TakePending() { return std::exchange(pending_, {}); }

void PcFrameReader::Skip(std::size_t count) {
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  skipped_ += count;
}

std::optional<std::vector<std::uint8_t>> PcFrameReader::Next() {
  for (;;) {
    const auto stx = std::find(pending_.begin(), pending_.end(), STX);
    Skip(static_cast<std::size_t>(stx - pending_.begin()));
    if (pending_.size() < 3) return std::nullopt;

    std::size_t total = 4;
    std::size_t limit = kFrameWindow;
    if (IsConsoleWrapper(pending_[1], pending_[2])) {
      if (pending_.size() < 5) return std::nullopt;
      total = (static_cast<std::size_t>(pending_[3]) << 8 | pending_[4]) + 6;
      limit = kMaxConsoleWrapper;
    } else if (CarriesData(pending_[1], pending_[2])) {
      if (pending_.size() < 4) return std::nullopt;
      total = static_cast<std::size_t>(pending_[3]) + 5;
    }
    if (total <= limit) {
      if (pending_.size() < total) return std::nullopt;
      if (pending_[total - 1] == ETX) {
        std::vector<std::uint8_t> frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        return frame;
      }
    }
    Skip(1);
  }
}

}  // namespace sim
