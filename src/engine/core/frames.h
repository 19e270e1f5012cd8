// Maintenance frames: STX, class, type, [length, payload], ETX. No checksum and no escaping, so an
// ETX byte may stand inside a payload. This file holds the class and type codes, the builders of
// every frame the PC sends, the acceptance rule for received candidates and the small operations
// that test and unpack a frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/core/frame_bytes.h"

inline constexpr std::uint8_t STX = 0x02;
inline constexpr std::uint8_t ETX = 0x03;

// A maintenance frame can carry at most 255 payload bytes; a received one must fit the frame
// window of 64 bytes.
inline constexpr std::size_t kMaxFrameBytes = 255 + 5;
inline constexpr std::size_t kFrameWindow = 64;

using MaintenanceFrame = FrameBytes<kMaxFrameBytes>;

// Classes.
inline constexpr std::uint8_t CLASS_CONTROL = 0x10;
inline constexpr std::uint8_t CLASS_SERVICE_END = 0xFF;
inline constexpr std::uint8_t CLASS_PACKET_FAIL = 0xEE;
inline constexpr std::uint8_t CLASS_USB_CONSOLE = 0x14;

// Service codes: the payload of SERVICE_REQ and SERVICE_START_REQ and the class of service frames.
inline constexpr std::uint8_t SERVICE_SW_UPGRADE = 0x11;
inline constexpr std::uint8_t SERVICE_DB_UPLOAD = 0x12;
inline constexpr std::uint8_t SERVICE_DB_DOWNLOAD = 0x13;

// Control class types.
inline constexpr std::uint8_t NEGO_START = 0x10;
inline constexpr std::uint8_t SERVICE_REQ = 0x11;
inline constexpr std::uint8_t SERVICE_ACK = 0x12;
inline constexpr std::uint8_t SERVICE_NACK = 0x13;
inline constexpr std::uint8_t VERSION_REQ = 0x14;
inline constexpr std::uint8_t VERSION_INF = 0x15;
inline constexpr std::uint8_t SERVICE_START_REQ = 0x16;
inline constexpr std::uint8_t START_ACK = 0x17;
inline constexpr std::uint8_t PASSWORD_REQ = 0x18;
inline constexpr std::uint8_t PASSWORD_ACK = 0x19;
inline constexpr std::uint8_t PASSWORD_NACK = 0x20;
inline constexpr std::uint8_t DATABASE_INF = 0x21;
inline constexpr std::uint8_t DATABASE_RES = 0x22;

// Service class types.
inline constexpr std::uint8_t CHECKSUM_INF = 0x10;
inline constexpr std::uint8_t CHECKSUM_ACK = 0x11;
inline constexpr std::uint8_t CHECKSUM_NACK = 0x12;
inline constexpr std::uint8_t RESTART_REQ = 0x13;
inline constexpr std::uint8_t RESTART_ACK = 0x14;
inline constexpr std::uint8_t DATA_PC = 0x15;
inline constexpr std::uint8_t DATA_ACK = 0x16;
inline constexpr std::uint8_t DATA_NACK = 0x17;
inline constexpr std::uint8_t FLASH_UP_REQ = 0x18;
inline constexpr std::uint8_t FLASH_UP_ACK = 0x19;

// Other classes' types.
inline constexpr std::uint8_t SERVICE_END_INF = 0x10;
inline constexpr std::uint8_t PACKET_FAIL = 0x10;

// CHECKSUM_INF targets.
inline constexpr std::uint8_t CHECKSUM_TARGET_IMAGE = 0x11;
inline constexpr std::uint8_t CHECKSUM_TARGET_BOOT_ROM = 0x10;

// The administrator password: four bytes, or none when the first byte is 0.
using AdminPassword = std::array<std::uint8_t, 4>;

// Any frame: without payload (four bytes), or with a length byte and the payload.
[[nodiscard]] MaintenanceFrame BuildFrame(std::uint8_t frame_class, std::uint8_t type);
[[nodiscard]] MaintenanceFrame BuildDataFrame(std::uint8_t frame_class, std::uint8_t type,
                                              std::span<const std::uint8_t> payload);

// The frames the PC sends.
[[nodiscard]] MaintenanceFrame BuildServiceReq(std::uint8_t service);
[[nodiscard]] MaintenanceFrame BuildVersionReq();
[[nodiscard]] MaintenanceFrame BuildServiceStartReq(std::uint8_t service);
// Always carries a length byte: 4 with the password, 0 without one.
[[nodiscard]] MaintenanceFrame BuildPasswordReq(const AdminPassword& password);
[[nodiscard]] MaintenanceFrame BuildDatabaseInf(std::uint32_t block_address, std::uint32_t block_size);
[[nodiscard]] MaintenanceFrame BuildChecksumInf(std::uint8_t service, std::uint8_t target, std::uint16_t checksum);
[[nodiscard]] MaintenanceFrame BuildRestartReq(std::uint8_t service);
[[nodiscard]] MaintenanceFrame BuildFlashUpReq(std::uint8_t service);
[[nodiscard]] MaintenanceFrame BuildServiceEndInf(std::uint8_t service, std::uint8_t reset_flag);

// The acceptance rule for a candidate cut from the received bytes (it starts with STX and ends
// with ETX), by the running program's frame rules. Candidates shorter than four bytes are refused.
[[nodiscard]] bool IsValidFrame(std::span<const std::uint8_t> candidate);

// True when the frame's class and type bytes are the two values.
[[nodiscard]] bool IsFrameOfType(std::span<const std::uint8_t> frame, std::uint8_t frame_class, std::uint8_t type);

// Copies the payload and a terminating NUL into text; length receives the bytes copied. Never
// copies more than the frame holds behind its length byte or than text can take with the NUL,
// whatever the length byte says. False when the frame has no length byte or text is empty.
bool CopyFramePayload(std::span<const std::uint8_t> frame, int& length, std::span<char> text);
