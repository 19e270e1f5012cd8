// FrameBytes: a small bounded byte buffer for building frames. Put refuses to run past the end
// (and marks the buffer overflowed), so no length from anywhere can write outside it; multi-byte
// numbers go in most significant byte first, as the exchange expects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

template <std::size_t Capacity>
class FrameBytes {
 public:
  bool Put(std::uint8_t byte) {
    if (size_ >= Capacity) {
      overflowed_ = true;
      return false;
    }
    bytes_[size_++] = byte;
    return true;
  }

  bool Put(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > Capacity - size_) {
      overflowed_ = true;
      return false;
    }
    for (const std::uint8_t byte : bytes) bytes_[size_++] = byte;
    return true;
  }

  bool PutBe16(std::uint16_t value) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return Put(bytes);
  }

  bool PutBe32(std::uint32_t value) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return Put(bytes);
  }

  [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), size_}; }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool Overflowed() const { return overflowed_; }

 private:
  std::array<std::uint8_t, Capacity> bytes_{};
  std::size_t size_ = 0;
  bool overflowed_ = false;
};
