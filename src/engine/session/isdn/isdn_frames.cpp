#include "engine/session/isdn/isdn_frames.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/frames.h"

namespace isdn_session {
namespace {

void Put32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t Get32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

}  // namespace

std::uint16_t IsdnByteSum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : bytes) sum += byte;
  return static_cast<std::uint16_t>(sum);
}

std::uint32_t DataPcBlockCount(std::uint32_t block_size) {
  return static_cast<std::uint32_t>((std::uint64_t{block_size} + kDataPcPayload - 1) / kDataPcPayload);
}

std::uint32_t DataPcValidLength(std::uint32_t bytes_read, std::uint64_t bytes_done, std::uint32_t block_size) {
  const std::uint64_t left = bytes_done >= block_size ? 0 : block_size - bytes_done;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes_read, left));
}

DataPcFrame BuildDataPc(std::uint8_t service, std::uint32_t block_no, std::span<const std::uint8_t> data) {
  DataPcFrame frame{};
  const std::size_t valid = std::min(data.size(), kDataPcPayload);
  frame[0] = STX;
  frame[1] = service;
  frame[2] = DATA_PC;
  Put32(&frame[3], block_no);
  frame[7] = static_cast<std::uint8_t>(valid >> 8);
  frame[8] = static_cast<std::uint8_t>(valid);
  std::copy_n(data.begin(), valid, frame.begin() + kDataPcDataOffset);
  const std::uint16_t sum = IsdnByteSum(std::span(frame).first(kDataPcDataOffset + kDataPcPayload));
  frame[kDataPcSize - 3] = static_cast<std::uint8_t>(sum >> 8);
  frame[kDataPcSize - 2] = static_cast<std::uint8_t>(sum);
  frame[kDataPcSize - 1] = ETX;
  return frame;
}

std::optional<DataPcView> ReadDataPc(std::span<const std::uint8_t> frame) {
  if (frame.size() != kDataPcSize) return std::nullopt;
  DataPcView view;
  view.block_no = Get32(&frame[3]);
  view.valid_length = Get16(&frame[7]);
  view.sum_ok = IsdnByteSum(frame.first(kDataPcDataOffset + kDataPcPayload)) == Get16(&frame[kDataPcSize - 3]);
  // A count above 1024 from the exchange never reaches past the frame's data.
  view.data = frame.subspan(kDataPcDataOffset, std::min<std::size_t>(view.valid_length, kDataPcPayload));
  return view;
}

std::vector<std::uint8_t> BuildAckNack(std::uint8_t service, bool ack, std::uint32_t block_no) {
  std::vector<std::uint8_t> frame{STX, service, ack ? DATA_ACK : DATA_NACK, 0x04, 0, 0, 0, 0};
  Put32(&frame[4], block_no);
  return frame;
}

bool DatabaseResEchoes(std::span<const std::uint8_t> answer, std::uint32_t address, std::uint32_t size) {
  if (answer.size() < 12) return false;
  return Get32(&answer[4]) == address && Get32(&answer[8]) == size;
}

std::string AckNackLogLine(std::span<const std::uint8_t> frame) {
  std::string line = "ACK/NACK      > ";
  for (const std::uint8_t byte : frame) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", byte);
    line += hex;
  }
  line += '\n';
  return line;
}

}  // namespace isdn_session
