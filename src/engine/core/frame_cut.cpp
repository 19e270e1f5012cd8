#include "engine/core/frame_cut.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/core/frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void DropFront(Bytes& pending, std::size_t count) {
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(std::min(count, pending.size())));
}

// After giving up, keeps only what may still start a frame: from the next STX behind position 0.
void DropStalePrefix(Bytes& pending) {
  const auto next_stx = std::find(pending.begin() + 1, pending.end(), STX);
  pending.erase(pending.begin(), next_stx);
}

}  // namespace

int CutFrame(Bytes& pending, FrameScan scan, std::span<std::uint8_t> out) {
  assert(out.size() >= kFrameWindow);
  const std::size_t stx_limit = scan == FrameScan::kSerial ? pending.size() : std::min(kFrameWindow, pending.size());
  const auto stx = std::find(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(stx_limit), STX);
  if (stx == pending.begin() + static_cast<std::ptrdiff_t>(stx_limit)) {
    if (pending.size() <= kFrameWindow) return kFrameCutNone;
    DropStalePrefix(pending);
    return kFrameCutGiveUp;
  }
  DropFront(pending, static_cast<std::size_t>(stx - pending.begin()));

  const std::size_t window = std::min(kFrameWindow, pending.size());
  for (std::size_t i = 1; i < window; ++i) {
    if (pending[i] != ETX) continue;
    const std::span<const std::uint8_t> candidate(pending.data(), i + 1);
    if (!IsValidFrame(candidate)) continue;  // the ETX was a payload byte
    std::memcpy(out.data(), candidate.data(), candidate.size());
    DropFront(pending, candidate.size());
    return static_cast<int>(candidate.size());
  }

  if (pending.size() <= kFrameWindow) return kFrameCutNone;
  DropStalePrefix(pending);
  return kFrameCutGiveUp;
}
