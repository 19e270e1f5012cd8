// The one rule by which every dump of link bytes keeps the administrator password out of the trace
// and protocol files: the payload of each PASSWORD_REQ frame (02 10 18 len payload) is masked,
// wherever it stands among the bytes dumped.
//
// Threads: a pure function.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Marks in masked (one flag per byte, at least as many as bytes) the payload bytes of every
// PASSWORD_REQ in bytes. A payload cut off by the end of bytes is marked as far as it goes.
void MaskPasswordRequests(std::span<const std::uint8_t> bytes, std::vector<bool>& masked);
