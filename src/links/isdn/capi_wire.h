// CAPI 2.0 messages in their wire form, for the connection manager: a writer that lays out a
// message field by field (little-endian numbers, CAPI structs with their length byte) and fills in
// the total length, and a reader that takes fields from a fetched message without ever reading
// past the length the message gives. Only the layouts the manager sends and reads are built here.
//
// Threads: plain values; each object belongs to the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace isdn {

namespace capi_command {
inline constexpr std::uint8_t kAlert = 0x01;
inline constexpr std::uint8_t kConnect = 0x02;
inline constexpr std::uint8_t kConnectActive = 0x03;
inline constexpr std::uint8_t kDisconnect = 0x04;
inline constexpr std::uint8_t kListen = 0x05;
inline constexpr std::uint8_t kInfo = 0x08;
inline constexpr std::uint8_t kConnectB3 = 0x82;
inline constexpr std::uint8_t kConnectB3Active = 0x83;
inline constexpr std::uint8_t kDisconnectB3 = 0x84;
inline constexpr std::uint8_t kDataB3 = 0x86;
}  // namespace capi_command

namespace capi_sub {
inline constexpr std::uint8_t kReq = 0x80;
inline constexpr std::uint8_t kConf = 0x81;
inline constexpr std::uint8_t kInd = 0x82;
inline constexpr std::uint8_t kResp = 0x83;
}  // namespace capi_sub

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

// A CAPI number struct from digits: called party (length, 0x80, digits) or calling party
// (length, 0x00, 0x80, digits). No digits gives the empty struct.
[[nodiscard]] std::vector<std::uint8_t> CalledPartyStruct(std::string_view digits);
[[nodiscard]] std::vector<std::uint8_t> CallingPartyStruct(std::string_view digits);

}  // namespace isdn
