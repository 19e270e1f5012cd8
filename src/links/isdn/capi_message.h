// The CAPI 2.0 message record and its table-driven codec. `CapiMessage` is one message decoded:
// the header, every parameter of every message the ISDN link sends or receives, and the codec's
// cursor. Two tables drive the codec: the parameter table (each parameter's kind, the record's
// field it stands for and the name the protocol dump prints) and the message table (each message's
// name and its parameter list, indexed by `CapiMessageIndex`).
//
// Struct parameters are kept in their wire form (length byte first) and by address: a decoded
// record points into the message CAPI handed over, which stays valid only until the next fetch;
// whoever needs a struct longer copies it. A record being composed points at structs its caller
// owns until the message is put.
//
// On 64-bit systems CAPI 2.0 carries the data block's address of DATA_B3_REQ and DATA_B3_IND in a
// 64-bit `Data64` after `Flags` (30 bytes instead of 22); the codec writes either layout and reads
// both, telling them apart by the message's length. A 64-bit process never follows the 32-bit
// `Data` of a message in the short layout: those 32 bits cannot hold one of its addresses, so a
// faulty library's message would make it read wherever they happen to point.
//
// Nothing the codec reads leaves the message: every length a peer could have written (struct
// lengths, their 16-bit forms, the total length, `DataLength`) is checked against the message and
// the receive block, and a message that does not fit is refused with a result.
//
// Threads: plain data and pure functions; a record belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace isdn {

// The largest message and the largest data block the link accepts: the receive block of the
// registration (7 blocks of at most 2048 bytes).
inline constexpr std::size_t kCapiMaxMessageLength = 2048;
inline constexpr std::size_t kCapiMaxDataLength = 2048;
inline constexpr std::size_t kCapiHeaderLength = 8;

// Subcommands.
inline constexpr std::uint8_t kCapiReq = 0x80;
inline constexpr std::uint8_t kCapiConf = 0x81;
inline constexpr std::uint8_t kCapiInd = 0x82;
inline constexpr std::uint8_t kCapiResp = 0x83;

// Commands.
inline constexpr std::uint8_t kCapiAlert = 0x01;
inline constexpr std::uint8_t kCapiConnect = 0x02;
inline constexpr std::uint8_t kCapiConnectActive = 0x03;
inline constexpr std::uint8_t kCapiDisconnect = 0x04;
inline constexpr std::uint8_t kCapiListen = 0x05;
inline constexpr std::uint8_t kCapiInfo = 0x08;
inline constexpr std::uint8_t kCapiSelectBProtocol = 0x41;
inline constexpr std::uint8_t kCapiFacility = 0x80;
inline constexpr std::uint8_t kCapiConnectB3 = 0x82;
inline constexpr std::uint8_t kCapiConnectB3Active = 0x83;
inline constexpr std::uint8_t kCapiDisconnectB3 = 0x84;
inline constexpr std::uint8_t kCapiDataB3 = 0x86;
inline constexpr std::uint8_t kCapiResetB3 = 0x87;
inline constexpr std::uint8_t kCapiConnectB3T90Active = 0x88;
inline constexpr std::uint8_t kCapiManufacturer = 0xFF;

// Where the data block's address of DATA_B3_REQ / DATA_B3_IND goes: only the 32-bit `Data`
// (22-byte message) or also the 64-bit `Data64` after `Flags` (30 bytes).
enum class CapiDataLayout : std::uint8_t { k32, k64 };
inline constexpr CapiDataLayout kNativeCapiDataLayout =
    sizeof(void*) == 8 ? CapiDataLayout::k64 : CapiDataLayout::k32;

// A struct parameter in wire form (length byte first), or null for an empty struct.
using CapiStruct = const std::uint8_t*;

struct CapiMessage {
  // Header.
  std::uint16_t ApplId = 0;
  std::uint8_t Command = 0;
  std::uint8_t Subcommand = 0;
  std::uint16_t Messagenumber = 0;
  std::uint32_t Address = 0;  // the controller, PLCI or NCCI the message is addressed to

  // Parameters. A struct of structs is an int flag: 1 default (absent), 0 composed from its members.
  int AdditionalInfo = 0;
  CapiStruct B1configuration = nullptr;
  std::uint16_t B1protocol = 0;
  CapiStruct B2configuration = nullptr;
  std::uint16_t B2protocol = 0;
  CapiStruct B3configuration = nullptr;
  std::uint16_t B3protocol = 0;
  CapiStruct BC = nullptr;
  CapiStruct BChannelinformation = nullptr;
  int BProtocol = 0;
  CapiStruct CalledPartyNumber = nullptr;
  CapiStruct CalledPartySubaddress = nullptr;
  CapiStruct CallingPartyNumber = nullptr;
  CapiStruct CallingPartySubaddress = nullptr;
  std::uint32_t CIPmask = 0;
  std::uint32_t CIPmask2 = 0;
  std::uint16_t CIPValue = 0;
  std::uint32_t Class = 0;
  CapiStruct ConnectedNumber = nullptr;
  CapiStruct ConnectedSubaddress = nullptr;
  std::uint32_t Data = 0;  // the data block's address on 32-bit systems
  std::uint16_t DataHandle = 0;
  std::uint16_t DataLength = 0;
  CapiStruct FacilityConfirmationParameter = nullptr;
  CapiStruct Facilitydataarray = nullptr;
  CapiStruct FacilityIndicationParameter = nullptr;
  CapiStruct FacilityRequestParameter = nullptr;
  CapiStruct FacilityResponseParameters = nullptr;
  std::uint16_t FacilitySelector = 0;
  std::uint16_t Flags = 0;
  std::uint32_t Function = 0;
  CapiStruct HLC = nullptr;
  std::uint16_t Info = 0;
  CapiStruct InfoElement = nullptr;
  std::uint32_t InfoMask = 0;
  std::uint16_t InfoNumber = 0;
  CapiStruct Keypadfacility = nullptr;
  CapiStruct LLC = nullptr;
  CapiStruct ManuData = nullptr;
  std::uint32_t ManuID = 0;
  CapiStruct NCPI = nullptr;
  std::uint16_t Reason = 0;
  std::uint16_t Reason_B3 = 0;
  std::uint16_t Reject = 0;
  CapiStruct Useruserdata = nullptr;
  std::uint64_t Data64 = 0;  // the data block's address on 64-bit systems (DATA_B3 only)

  // The codec's cursor: position in the wire message, index into the parameter list, the list in
  // use and the wire message in use.
  std::size_t position = 0;
  std::size_t list_index = 0;
  const std::uint8_t* parameter_list = nullptr;
  const std::uint8_t* wire_message = nullptr;
  // Whether the DATA_B3 message decoded (or to be composed) carries Data64.
  CapiDataLayout data_layout = kNativeCapiDataLayout;
};

// Parameter kinds; the codes are those of the parameter table.
enum class CapiParameterKind : std::uint8_t {
  kByte = 1,
  kWord = 2,
  kDword = 3,
  kStruct = 4,
  kStructOfStructs = 5,
  kEnd = 6,
  kData64 = 7,  // 64-bit, present only in the 64-bit DATA_B3 layout
};

// One entry of the parameter table: the kind, the record's field (the member pointer that matches
// the kind; the others are null) and the name the dump prints.
struct CapiParameter {
  CapiParameterKind kind;
  const char* name;
  std::uint8_t CapiMessage::*byte_field = nullptr;
  std::uint16_t CapiMessage::*word_field = nullptr;
  std::uint32_t CapiMessage::*dword_field = nullptr;
  std::uint64_t CapiMessage::*qword_field = nullptr;
  CapiStruct CapiMessage::*struct_field = nullptr;
  int CapiMessage::*flag_field = nullptr;
};

// The parameter table: 0-2 end markers, 3 the address, 4-48 the parameters in the record's order,
// 49 Data64.
inline constexpr std::size_t kCapiParameterCount = 50;
[[nodiscard]] const CapiParameter& CapiParameterAt(std::uint8_t index);

// One entry of the message table: the name the dump prints and the parameter list (parameter-table
// indexes ending with an end marker; the members of a struct of structs follow it and end with an
// end marker of their own). Unlisted messages have a null name and list.
struct CapiMessageEntry {
  const char* name;
  const std::uint8_t* parameters;
};

inline constexpr std::size_t kCapiMessageCount = 72;
// Returned by CapiMessageIndex for a command or subcommand CAPI 2.0 does not define.
inline constexpr std::size_t kCapiNoMessageIndex = kCapiMessageCount;

// The message table's index of a command and subcommand: subcommand slot (REQ 0, CONF 1, IND 2,
// RESP 3) × 18 + command slot.
[[nodiscard]] std::size_t CapiMessageIndex(std::uint8_t command, std::uint8_t subcommand);
// The message's table entry; null name and list for unlisted messages and kCapiNoMessageIndex.
[[nodiscard]] const CapiMessageEntry& CapiMessageAt(std::size_t index);

// Clears every field of the record (every struct empty, every number 0, both structs of structs
// composed from their members) and stores the header.
void CapiMessageHeader(CapiMessage& message, std::uint16_t appl_id, std::uint8_t command, std::uint8_t subcommand,
                       std::uint16_t message_number, std::uint32_t address);

// Sets the data block's address of a DATA_B3 message: Data64 always, Data when the address fits
// in 32 bits (0 otherwise, as CAPI 2.0 asks of 64-bit applications).
void SetCapiDataAddress(CapiMessage& message, const std::uint8_t* data);
// The data block's address of a decoded DATA_B3 message: Data64 when the message has it; none
// when its layout is refused (below).
[[nodiscard]] const std::uint8_t* CapiDataAddress(const CapiMessage& message);
// True for a DATA_B3 message in the 32-bit layout decoded in a 64-bit process: its data block
// cannot be reached.
[[nodiscard]] bool CapiDataLayoutRefused(const CapiMessage& message);

// Moves the record's list index past the member list of the struct of structs just read (nested
// ones included) and past its end marker.
void SkipCapiMembers(CapiMessage& message);

// Composes the record into wire; the message's total length, or 0 when the message has no
// parameter list or does not fit into wire (or into the 16-bit total length).
[[nodiscard]] std::size_t ComposeCapiMessage(CapiMessage& message, std::span<std::uint8_t> wire);

enum class CapiDecodeResult : std::uint8_t {
  kOk,
  kUnlisted,   // the header is decoded; the message has no parameter list
  kTruncated,  // shorter than its header or its parameters, or longer than the bytes given
  kTooLong,    // total length beyond the receive block, or DataLength beyond the data block
};

// Decodes the wire message (whose readable bytes are wire) into the record. Nothing outside
// wire.first(total length) is read. On kTruncated and kTooLong the record's fields are
// unspecified apart from the header's Command and Subcommand.
[[nodiscard]] CapiDecodeResult DecomposeCapiMessage(CapiMessage& message, std::span<const std::uint8_t> wire);

// The total length of a wire message (its first two bytes).
[[nodiscard]] std::uint16_t CapiTotalLength(const std::uint8_t* wire);

}  // namespace isdn
