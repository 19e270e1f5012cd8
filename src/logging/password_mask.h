// The one rule by which every dump of link bytes keeps the administrator password out of the trace
// and protocol files: the payload of each PASSWORD_REQ frame (02 10 18 len payload) is masked,
// wherever it stands among the bytes dumped.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Marks in masked (one flag per byte, at least as many as bytes) the payload bytes of every
// PASSWORD_REQ in bytes. A payload cut off by the end of bytes is marked as far as it goes.
void MaskPasswordRequests(std::span<const std::uint8_t> bytes, std::vector<bool>& masked);

// How many bytes at the end belong to a PASSWORD_REQ that the bytes do not finish: its head cut
// short (02, 02 10, 02 10 18, or the head without its length byte) or its payload cut short. Those
// bytes cannot be dumped alone: the next bytes may hold the rest of the password. 0: none.
[[nodiscard]] std::size_t UnfinishedPasswordRequestAtEnd(std::span<const std::uint8_t> bytes);
