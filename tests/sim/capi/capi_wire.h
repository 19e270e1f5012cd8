// CAPI 2.0 messages in their wire form, as the simulated controller and network and the tests write
// and read them, independently of the link's own codec: a writer that lays out a message field by
// field (little-endian numbers, CAPI structs with their length byte) and fills in the total length,
// and a reader that takes fields at byte offsets without reading past the message's own length.
//
// Threads: plain values; each object belongs to the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

inline constexpr std::size_t kCapiHeaderSize = 8;

// The fixed part every message starts with.
struct CapiHeader {
  std::uint16_t length = 0;
  std::uint16_t appl_id = 0;
  std::uint8_t command = 0;
  std::uint8_t subcommand = 0;
  std::uint16_t number = 0;
};

class CapiWireWriter {
 public:
  CapiWireWriter(std::uint16_t appl_id, std::uint8_t command, std::uint8_t subcommand, std::uint16_t number);

  CapiWireWriter& Word(std::uint16_t value);
  CapiWireWriter& Dword(std::uint32_t value);
  CapiWireWriter& Qword(std::uint64_t value);
  // A struct given in its wire form (length byte first); an empty span is the empty struct 00.
  CapiWireWriter& Struct(std::span<const std::uint8_t> wire);
  CapiWireWriter& EmptyStructs(int count);
  // B protocol with empty B1 and B2 configuration: 9 + the B3 configuration's wire size.
  CapiWireWriter& BProtocol(std::uint16_t b1, std::uint16_t b2, std::uint16_t b3,
                            std::span<const std::uint8_t> b3_configuration);
  // Additional info with its four members empty: 04 00 00 00 00.
  CapiWireWriter& EmptyAdditionalInfo();

  // The finished message, its total length in its first two bytes.
  [[nodiscard]] const std::vector<std::uint8_t>& Bytes();

 private:
  std::vector<std::uint8_t> bytes_;
};

class CapiWireReader {
 public:
  // message points at a fetched message; its length word bounds every read.
  explicit CapiWireReader(const std::uint8_t* message);

  [[nodiscard]] const CapiHeader& Header() const { return header_; }
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return bytes_; }
  // Numbers and structs at a byte offset; nullopt when the message is too short to hold them.
  [[nodiscard]] std::optional<std::uint16_t> Word(std::size_t offset) const;
  [[nodiscard]] std::optional<std::uint32_t> Dword(std::size_t offset) const;
  [[nodiscard]] std::optional<std::uint64_t> Qword(std::size_t offset) const;
  // The struct at offset in its wire form (length byte first, or FF and a 16-bit length).
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> Struct(std::size_t offset) const;

 private:
  CapiHeader header_;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace sim
