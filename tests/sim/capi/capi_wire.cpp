#include "sim/capi/capi_wire.h"

#include <algorithm>

namespace sim {
namespace {

// A struct's length byte can give at most 254; longer contents take FF and a 16-bit length.
constexpr std::size_t kLongStructMark = 0xFF;

std::uint64_t ReadLittle(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return value;
}

}  // namespace

CapiWireWriter::CapiWireWriter(std::uint16_t appl_id, std::uint8_t command, std::uint8_t subcommand,
                               std::uint16_t number) {
  bytes_.reserve(64);
  Word(0).Word(appl_id);
  bytes_.push_back(command);
  bytes_.push_back(subcommand);
  Word(number);
}

CapiWireWriter& CapiWireWriter::Word(std::uint16_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value));
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  return *this;
}

CapiWireWriter& CapiWireWriter::Dword(std::uint32_t value) {
  Word(static_cast<std::uint16_t>(value));
  return Word(static_cast<std::uint16_t>(value >> 16));
}

CapiWireWriter& CapiWireWriter::Qword(std::uint64_t value) {
  Dword(static_cast<std::uint32_t>(value));
  return Dword(static_cast<std::uint32_t>(value >> 32));
}

CapiWireWriter& CapiWireWriter::Struct(std::span<const std::uint8_t> wire) {
  if (wire.empty()) {
    bytes_.push_back(0);
  } else {
    bytes_.insert(bytes_.end(), wire.begin(), wire.end());
  }
  return *this;
}

CapiWireWriter& CapiWireWriter::EmptyStructs(int count) {
  bytes_.insert(bytes_.end(), static_cast<std::size_t>(count), 0);
  return *this;
}

CapiWireWriter& CapiWireWriter::BProtocol(std::uint16_t b1, std::uint16_t b2, std::uint16_t b3,
                                          std::span<const std::uint8_t> b3_configuration) {
  const std::size_t b3_size = b3_configuration.empty() ? 1 : b3_configuration.size();
  const std::size_t contents = 6 + 2 + b3_size;
  if (contents < kLongStructMark) {
    bytes_.push_back(static_cast<std::uint8_t>(contents));
  } else {
    bytes_.push_back(static_cast<std::uint8_t>(kLongStructMark));
    Word(static_cast<std::uint16_t>(contents));
  }
  Word(b1).Word(b2).Word(b3).EmptyStructs(2);
  return Struct(b3_configuration);
}

CapiWireWriter& CapiWireWriter::EmptyAdditionalInfo() {
  bytes_.push_back(4);
  return EmptyStructs(4);
}

const std::vector<std::uint8_t>& CapiWireWriter::Bytes() {
  bytes_[0] = static_cast<std::uint8_t>(bytes_.size());
  bytes_[1] = static_cast<std::uint8_t>(bytes_.size() >> 8);
  return bytes_;
}

CapiWireReader::CapiWireReader(const std::uint8_t* message) {
  const std::size_t length = static_cast<std::size_t>(message[0] | (message[1] << 8));
  bytes_ = std::span<const std::uint8_t>(message, std::max(length, kCapiHeaderSize));
  header_.length = static_cast<std::uint16_t>(length);
  header_.appl_id = static_cast<std::uint16_t>(ReadLittle(bytes_, 2, 2));
  header_.command = message[4];
  header_.subcommand = message[5];
  header_.number = static_cast<std::uint16_t>(ReadLittle(bytes_, 6, 2));
  // A length word below the header's own size is a broken message: read nothing beyond the header.
  if (length < kCapiHeaderSize) bytes_ = bytes_.first(kCapiHeaderSize);
  if (length < kCapiHeaderSize) header_.length = static_cast<std::uint16_t>(kCapiHeaderSize);
}

std::optional<std::uint16_t> CapiWireReader::Word(std::size_t offset) const {
  if (offset + 2 > header_.length) return std::nullopt;
  return static_cast<std::uint16_t>(ReadLittle(bytes_, offset, 2));
}

std::optional<std::uint32_t> CapiWireReader::Dword(std::size_t offset) const {
  if (offset + 4 > header_.length) return std::nullopt;
  return static_cast<std::uint32_t>(ReadLittle(bytes_, offset, 4));
}

std::optional<std::uint64_t> CapiWireReader::Qword(std::size_t offset) const {
  if (offset + 8 > header_.length) return std::nullopt;
  return ReadLittle(bytes_, offset, 8);
}

std::optional<std::span<const std::uint8_t>> CapiWireReader::Struct(std::size_t offset) const {
  if (offset + 1 > header_.length) return std::nullopt;
  std::size_t size = 1 + bytes_[offset];
  if (bytes_[offset] == kLongStructMark) {
    if (offset + 3 > header_.length) return std::nullopt;
    size = 3 + ReadLittle(bytes_, offset + 1, 2);
  }
  if (offset + size > header_.length) return std::nullopt;
  return bytes_.subspan(offset, size);
}

}  // namespace sim
