#include "engine/core/frames.h"

#include <algorithm>
#include <cstring>

#include "platform/program_variant.h"

namespace {

bool Contains(std::span<const std::uint8_t> set, std::uint8_t value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

MaintenanceFrame BuildFrame(std::uint8_t frame_class, std::uint8_t type) {
  MaintenanceFrame frame;
  frame.Put(STX);
  frame.Put(frame_class);
  frame.Put(type);
  frame.Put(ETX);
  return frame;
}

MaintenanceFrame BuildDataFrame(std::uint8_t frame_class, std::uint8_t type, std::span<const std::uint8_t> payload) {
  MaintenanceFrame frame;
  frame.Put(STX);
  frame.Put(frame_class);
  frame.Put(type);
  frame.Put(static_cast<std::uint8_t>(std::min<std::size_t>(payload.size(), 255)));
  frame.Put(payload.first(std::min<std::size_t>(payload.size(), 255)));
  frame.Put(ETX);
  return frame;
}

MaintenanceFrame BuildServiceReq(std::uint8_t service) {
  const std::uint8_t payload[] = {service};
  return BuildDataFrame(CLASS_CONTROL, SERVICE_REQ, payload);
}

MaintenanceFrame BuildVersionReq() { return BuildFrame(CLASS_CONTROL, VERSION_REQ); }

MaintenanceFrame BuildServiceStartReq(std::uint8_t service) {
  const std::uint8_t payload[] = {service};
  return BuildDataFrame(CLASS_CONTROL, SERVICE_START_REQ, payload);
}

MaintenanceFrame BuildPasswordReq(const AdminPassword& password) {
  if (password[0] == 0) return BuildDataFrame(CLASS_CONTROL, PASSWORD_REQ, {});
  return BuildDataFrame(CLASS_CONTROL, PASSWORD_REQ, password);
}

MaintenanceFrame BuildDatabaseInf(std::uint32_t block_address, std::uint32_t block_size) {
  FrameBytes<8> payload;
  payload.PutBe32(block_address);
  payload.PutBe32(block_size);
  return BuildDataFrame(CLASS_CONTROL, DATABASE_INF, payload.Bytes());
}

MaintenanceFrame BuildChecksumInf(std::uint8_t service, std::uint8_t target, std::uint16_t checksum) {
  FrameBytes<3> payload;
  payload.Put(target);
  payload.PutBe16(checksum);
  return BuildDataFrame(service, CHECKSUM_INF, payload.Bytes());
}

MaintenanceFrame BuildRestartReq(std::uint8_t service) {
  const std::uint8_t payload[] = {0x10};
  return BuildDataFrame(service, RESTART_REQ, payload);
}

MaintenanceFrame BuildFlashUpReq(std::uint8_t service) { return BuildFrame(service, FLASH_UP_REQ); }

MaintenanceFrame BuildServiceEndInf(std::uint8_t service, std::uint8_t reset_flag) {
  const std::uint8_t payload[] = {service, reset_flag};
  return BuildDataFrame(CLASS_SERVICE_END, SERVICE_END_INF, payload);
}

bool IsValidFrame(std::span<const std::uint8_t> candidate) {
  const std::size_t total = candidate.size();
  if (total < 4 || candidate[0] != STX || candidate[total - 1] != ETX) return false;
  const std::uint8_t frame_class = candidate[1];
  const std::uint8_t type = candidate[2];
  const std::size_t data_total = static_cast<std::size_t>(candidate[3]) + 5;
  const platform::ProgramVariant& rules = platform::Variant();

  if (frame_class == CLASS_CONTROL) {
    return Contains(rules.control_data_types, type) ? total == data_total : total == 4;
  }
  if (Contains(rules.service_classes, frame_class)) {
    return Contains(rules.service_data_types, type) ? total == data_total : total == 4;
  }
  return false;
}

bool IsFrameOfType(std::span<const std::uint8_t> frame, std::uint8_t frame_class, std::uint8_t type) {
  return frame.size() >= 3 && frame[1] == frame_class && frame[2] == type;
}

bool CopyFramePayload(std::span<const std::uint8_t> frame, int& length, std::span<char> text) {
  length = 0;
  if (text.empty()) return false;
  text[0] = '\0';
  if (frame.size() < 5) return false;
  // Payload bytes the frame really holds: between the length byte and the closing ETX.
  const std::size_t present = frame.size() - 5;
  const std::size_t count = std::min({static_cast<std::size_t>(frame[3]), present, text.size() - 1});
  std::memcpy(text.data(), frame.data() + 4, count);
  text[count] = '\0';
  length = static_cast<int>(count);
  return true;
}
