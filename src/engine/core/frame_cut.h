// The frame cut: how a frame is found in the bytes received so far. The scan looks for an STX
// (dropping what stands before it), then takes each ETX within the 64-byte frame window as the end
// of a candidate and asks the acceptance rule. The serial link looks for the STX in all pending
// bytes; the TCP link only in the first 64.
//
// A frame that cannot complete within the window is given up: the cut answers -1, and the bytes
// that can no longer start a frame (the stale STX and what follows it up to the next STX) are
// dropped, so that later frames are still found.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

enum class FrameScan { kSerial, kTcp };

inline constexpr int kFrameCutNone = 0;     // no frame yet: read more
inline constexpr int kFrameCutGiveUp = -1;  // more than a window pending and no frame

// Cuts the first frame out of pending. A frame (its length returned) is copied into out, which
// holds at least 64 bytes, and removed from the front of pending with anything dropped before it.
[[nodiscard]] int CutFrame(std::vector<std::uint8_t>& pending, FrameScan scan, std::span<std::uint8_t> out);
