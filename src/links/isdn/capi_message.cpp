// The CAPI 2.0 message tables and the codec between CapiMessage and the wire message.
#include "links/isdn/capi_message.h"

#include <array>
#include <cstring>

namespace isdn {

namespace {

// Parameter-table indexes.
enum : std::uint8_t {
  kEnd0, kEnd1, kEnd2, kAddress,
  kAdditionalInfo, kB1configuration, kB1protocol, kB2configuration, kB2protocol, kB3configuration, kB3protocol,
  kBC, kBChannelinformation, kBProtocol, kCalledPartyNumber, kCalledPartySubaddress, kCallingPartyNumber,
  kCallingPartySubaddress, kCIPmask, kCIPmask2, kCIPValue, kClass, kConnectedNumber, kConnectedSubaddress, kData,
  kDataHandle, kDataLength, kFacilityConfirmationParameter, kFacilitydataarray, kFacilityIndicationParameter,
  kFacilityRequestParameter, kFacilityResponseParameters, kFacilitySelector, kFlags, kFunction, kHLC, kInfo,
  kInfoElement, kInfoMask, kInfoNumber, kKeypadfacility, kLLC, kManuData, kManuID, kNCPI, kReason, kReason_B3,
  kReject, kUseruserdata, kData64,
};

constexpr CapiParameter End(const char* name) { return {CapiParameterKind::kEnd, name}; }
constexpr CapiParameter Word(const char* name, std::uint16_t CapiMessage::*field) {
  return {CapiParameterKind::kWord, name, nullptr, field};
}
constexpr CapiParameter Dword(const char* name, std::uint32_t CapiMessage::*field) {
  return {CapiParameterKind::kDword, name, nullptr, nullptr, field};
}
constexpr CapiParameter Struct(const char* name, CapiStruct CapiMessage::*field) {
  return {CapiParameterKind::kStruct, name, nullptr, nullptr, nullptr, nullptr, field};
}
constexpr CapiParameter StructOfStructs(const char* name, int CapiMessage::*field) {
  return {CapiParameterKind::kStructOfStructs, name, nullptr, nullptr, nullptr, nullptr, nullptr, field};
}

using M = CapiMessage;
constexpr std::array<CapiParameter, kCapiParameterCount> kParameters = {{
    End("_end"), End("_end"), End("_end"),
    Dword("Controller/PLCI/NCCI", &M::Address),
    StructOfStructs("AdditionalInfo", &M::AdditionalInfo),
    Struct("B1configuration", &M::B1configuration),
    Word("B1protocol", &M::B1protocol),
    Struct("B2configuration", &M::B2configuration),
    Word("B2protocol", &M::B2protocol),
    Struct("B3configuration", &M::B3configuration),
    Word("B3protocol", &M::B3protocol),
    Struct("BC", &M::BC),
    Struct("BChannelinformation", &M::BChannelinformation),
    StructOfStructs("BProtocol", &M::BProtocol),
    Struct("CalledPartyNumber", &M::CalledPartyNumber),
    Struct("CalledPartySubaddress", &M::CalledPartySubaddress),
    Struct("CallingPartyNumber", &M::CallingPartyNumber),
    Struct("CallingPartySubaddress", &M::CallingPartySubaddress),
    Dword("CIPmask", &M::CIPmask),
    Dword("CIPmask2", &M::CIPmask2),
    Word("CIPValue", &M::CIPValue),
    Dword("Class", &M::Class),
    Struct("ConnectedNumber", &M::ConnectedNumber),
    Struct("ConnectedSubaddress", &M::ConnectedSubaddress),
    Dword("Data", &M::Data),
    Word("DataHandle", &M::DataHandle),
    Word("DataLength", &M::DataLength),
    Struct("FacilityConfirmationParameter", &M::FacilityConfirmationParameter),
    Struct("Facilitydataarray", &M::Facilitydataarray),
    Struct("FacilityIndicationParameter", &M::FacilityIndicationParameter),
    Struct("FacilityRequestParameter", &M::FacilityRequestParameter),
    Struct("FacilityResponseParameters", &M::FacilityResponseParameters),
    Word("FacilitySelector", &M::FacilitySelector),
    Word("Flags", &M::Flags),
    Dword("Function", &M::Function),
    Struct("HLC", &M::HLC),
    Word("Info", &M::Info),
    Struct("InfoElement", &M::InfoElement),
    Dword("InfoMask", &M::InfoMask),
    Word("InfoNumber", &M::InfoNumber),
    Struct("Keypadfacility", &M::Keypadfacility),
    Struct("LLC", &M::LLC),
    Struct("ManuData", &M::ManuData),
    Dword("ManuID", &M::ManuID),
    Struct("NCPI", &M::NCPI),
    Word("Reason", &M::Reason),
    Word("Reason_B3", &M::Reason_B3),
    Word("Reject", &M::Reject),
    Struct("Useruserdata", &M::Useruserdata),
    {CapiParameterKind::kData64, "Data64", nullptr, nullptr, nullptr, &M::Data64},
}};

// Parameter lists. The members of a struct of structs follow it and end with kEnd1.
#define CAPI_BPROTOCOL kBProtocol, kB1protocol, kB2protocol, kB3protocol, kB1configuration, kB2configuration, \
                       kB3configuration, kEnd1
#define CAPI_ADDITIONAL_INFO kAdditionalInfo, kBChannelinformation, kKeypadfacility, kUseruserdata, \
                             kFacilitydataarray, kEnd1

constexpr std::uint8_t kAlertReq[] = {kAddress, CAPI_ADDITIONAL_INFO, kEnd0};
constexpr std::uint8_t kConnectReq[] = {kAddress, kCIPValue, kCalledPartyNumber, kCallingPartyNumber,
                                        kCalledPartySubaddress, kCallingPartySubaddress, CAPI_BPROTOCOL, kBC, kLLC,
                                        kHLC, CAPI_ADDITIONAL_INFO, kEnd0};
constexpr std::uint8_t kListenReq[] = {kAddress, kInfoMask, kCIPmask, kCIPmask2, kCallingPartyNumber,
                                       kCallingPartySubaddress, kEnd0};
constexpr std::uint8_t kInfoReq[] = {kAddress, kCalledPartyNumber, CAPI_ADDITIONAL_INFO, kEnd0};
constexpr std::uint8_t kFacilityReq[] = {kAddress, kFacilitySelector, kFacilityRequestParameter, kEnd0};
constexpr std::uint8_t kSelectBProtocolReq[] = {kAddress, CAPI_BPROTOCOL, kEnd0};
constexpr std::uint8_t kAddressNcpi[] = {kAddress, kNCPI, kEnd0};
constexpr std::uint8_t kDataB3[] = {kAddress, kData, kDataLength, kDataHandle, kFlags, kData64, kEnd0};
constexpr std::uint8_t kAddressInfo[] = {kAddress, kInfo, kEnd0};
constexpr std::uint8_t kFacilityConf[] = {kAddress, kInfo, kFacilitySelector, kFacilityConfirmationParameter, kEnd0};
constexpr std::uint8_t kDataB3Conf[] = {kAddress, kDataHandle, kInfo, kEnd0};
constexpr std::uint8_t kConnectInd[] = {kAddress, kCIPValue, kCalledPartyNumber, kCallingPartyNumber,
                                        kCalledPartySubaddress, kCallingPartySubaddress, kBC, kLLC, kHLC,
                                        CAPI_ADDITIONAL_INFO, kEnd0};
constexpr std::uint8_t kConnectActiveInd[] = {kAddress, kConnectedNumber, kConnectedSubaddress, kLLC, kEnd0};
constexpr std::uint8_t kDisconnectInd[] = {kAddress, kReason, kEnd0};
constexpr std::uint8_t kInfoInd[] = {kAddress, kInfoNumber, kInfoElement, kEnd0};
constexpr std::uint8_t kFacilityInd[] = {kAddress, kFacilitySelector, kFacilityIndicationParameter, kEnd0};
constexpr std::uint8_t kDisconnectB3Ind[] = {kAddress, kReason_B3, kNCPI, kEnd0};
constexpr std::uint8_t kConnectResp[] = {kAddress, kReject, CAPI_BPROTOCOL, kConnectedNumber, kConnectedSubaddress,
                                         kLLC, CAPI_ADDITIONAL_INFO, kEnd0};
constexpr std::uint8_t kConnectB3Resp[] = {kAddress, kReject, kNCPI, kEnd0};
constexpr std::uint8_t kFacilityResp[] = {kAddress, kFacilitySelector, kFacilityResponseParameters, kEnd0};
constexpr std::uint8_t kDataB3Resp[] = {kAddress, kDataHandle, kEnd0};
constexpr std::uint8_t kAddressOnly[] = {kAddress, kEnd0};

#undef CAPI_BPROTOCOL
#undef CAPI_ADDITIONAL_INFO

// The command's slot in the message table; -1 for a command CAPI 2.0 does not define.
constexpr int CommandSlot(std::uint8_t command) {
  switch (command) {
    case kCapiManufacturer: return 0;
    case kCapiSelectBProtocol: return 10;
    case kCapiAlert: case kCapiConnect: case kCapiConnectActive: case kCapiDisconnect: case kCapiListen:
    case kCapiInfo:
      return command;
    case kCapiFacility: case kCapiConnectB3: case kCapiConnectB3Active: case kCapiDisconnectB3: case kCapiDataB3:
    case kCapiResetB3: case kCapiConnectB3T90Active:
      return 9 + (command & 0x0F);
    default: return -1;
  }
}

constexpr std::size_t Index(std::uint8_t command, std::uint8_t subcommand) {
  return static_cast<std::size_t>((subcommand & 3) * 18 + CommandSlot(command));
}

struct Named {
  std::uint8_t command;
  std::uint8_t subcommand;
  const char* name;
  const std::uint8_t* parameters;
};

constexpr Named kNamed[] = {
    {kCapiAlert, kCapiReq, "ALERT_REQ", kAlertReq},
    {kCapiConnect, kCapiReq, "CONNECT_REQ", kConnectReq},
    {kCapiDisconnect, kCapiReq, "DISCONNECT_REQ", kAlertReq},
    {kCapiListen, kCapiReq, "LISTEN_REQ", kListenReq},
    {kCapiInfo, kCapiReq, "INFO_REQ", kInfoReq},
    {kCapiFacility, kCapiReq, "FACILITY_REQ", kFacilityReq},
    {kCapiSelectBProtocol, kCapiReq, "SELECT_B_PROTOCOL_REQ", kSelectBProtocolReq},
    {kCapiConnectB3, kCapiReq, "CONNECT_B3_REQ", kAddressNcpi},
    {kCapiDisconnectB3, kCapiReq, "DISCONNECT_B3_REQ", kAddressNcpi},
    {kCapiDataB3, kCapiReq, "DATA_B3_REQ", kDataB3},
    {kCapiResetB3, kCapiReq, "RESET_B3_REQ", kAddressNcpi},

    {kCapiAlert, kCapiConf, "ALERT_CONF", kAddressInfo},
    {kCapiConnect, kCapiConf, "CONNECT_CONF", kAddressInfo},
    {kCapiDisconnect, kCapiConf, "DISCONNECT_CONF", kAddressInfo},
    {kCapiListen, kCapiConf, "LISTEN_CONF", kAddressInfo},
    {kCapiInfo, kCapiConf, "INFO_CONF", kAddressInfo},
    {kCapiFacility, kCapiConf, "FACILITY_CONF", kFacilityConf},
    {kCapiSelectBProtocol, kCapiConf, "SELECT_B_PROTOCOL_CONF", kAddressInfo},
    {kCapiConnectB3, kCapiConf, "CONNECT_B3_CONF", kAddressInfo},
    {kCapiDisconnectB3, kCapiConf, "DISCONNECT_B3_CONF", kAddressInfo},
    {kCapiDataB3, kCapiConf, "DATA_B3_CONF", kDataB3Conf},
    {kCapiResetB3, kCapiConf, "RESET_B3_CONF", kAddressInfo},

    {kCapiConnect, kCapiInd, "CONNECT_IND", kConnectInd},
    {kCapiConnectActive, kCapiInd, "CONNECT_ACTIVE_IND", kConnectActiveInd},
    {kCapiDisconnect, kCapiInd, "DISCONNECT_IND", kDisconnectInd},
    {kCapiInfo, kCapiInd, "INFO_IND", kInfoInd},
    {kCapiFacility, kCapiInd, "FACILITY_IND", kFacilityInd},
    {kCapiConnectB3, kCapiInd, "CONNECT_B3_IND", kAddressNcpi},
    {kCapiConnectB3Active, kCapiInd, "CONNECT_B3_ACTIVE_IND", kAddressNcpi},
    {kCapiDisconnectB3, kCapiInd, "DISCONNECT_B3_IND", kDisconnectB3Ind},
    {kCapiDataB3, kCapiInd, "DATA_B3_IND", kDataB3},
    {kCapiResetB3, kCapiInd, "RESET_B3_IND", kAddressNcpi},
    {kCapiConnectB3T90Active, kCapiInd, "CONNECT_B3_T90_ACTIVE_IND", kAddressNcpi},

    {kCapiConnect, kCapiResp, "CONNECT_RESP", kConnectResp},
    {kCapiConnectActive, kCapiResp, "CONNECT_ACTIVE_RESP", kAddressOnly},
    {kCapiDisconnect, kCapiResp, "DISCONNECT_RESP", kAddressOnly},
    {kCapiInfo, kCapiResp, "INFO_RESP", kAddressOnly},
    {kCapiFacility, kCapiResp, "FACILITY_RESP", kFacilityResp},
    {kCapiConnectB3, kCapiResp, "CONNECT_B3_RESP", kConnectB3Resp},
    {kCapiConnectB3Active, kCapiResp, "CONNECT_B3_ACTIVE_RESP", kAddressOnly},
    {kCapiDisconnectB3, kCapiResp, "DISCONNECT_B3_RESP", kAddressOnly},
    {kCapiDataB3, kCapiResp, "DATA_B3_RESP", kDataB3Resp},
    {kCapiResetB3, kCapiResp, "RESET_B3_RESP", kAddressOnly},
    {kCapiConnectB3T90Active, kCapiResp, "CONNECT_B3_T90_ACTIVE_RESP", kAddressOnly},
};

constexpr std::array<CapiMessageEntry, kCapiMessageCount + 1> MakeMessageTable() {
  std::array<CapiMessageEntry, kCapiMessageCount + 1> table{};
  for (const Named& named : kNamed) table[Index(named.command, named.subcommand)] = {named.name, named.parameters};
  return table;
}

// One more entry than the table, empty, for kCapiNoMessageIndex.
constexpr auto kMessages = MakeMessageTable();
static_assert(kMessages[51].name != nullptr && kMessages[10].name != nullptr && kMessages[0].name == nullptr);

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint64_t LeN(const std::uint8_t* p, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

void PutLe(std::uint8_t* p, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The bytes a struct takes in wire form, its length bytes included.
std::size_t StructSize(const std::uint8_t* s) { return s[0] == 0xFF ? 3u + Le16(s + 1) : 1u + s[0]; }

// Writes the parameters of the current level at the cursor, up to and past its end marker.
// False when wire is too small.
bool ComposeLevel(CapiMessage& m, std::span<std::uint8_t> wire) {
  auto fits = [&](std::size_t n) { return m.position + n <= wire.size(); };
  for (;;) {
    const CapiParameter& p = CapiParameterAt(m.parameter_list[m.list_index++]);
    std::uint8_t* at = wire.data() + m.position;
    switch (p.kind) {
      case CapiParameterKind::kEnd: return true;
      case CapiParameterKind::kByte:
      case CapiParameterKind::kWord:
      case CapiParameterKind::kDword:
      case CapiParameterKind::kData64: {
        if (p.kind == CapiParameterKind::kData64 && m.data_layout != CapiDataLayout::k64) break;
        const std::size_t width = p.kind == CapiParameterKind::kByte    ? 1
                                  : p.kind == CapiParameterKind::kWord  ? 2
                                  : p.kind == CapiParameterKind::kDword ? 4
                                                                        : 8;
        const std::uint64_t value = p.kind == CapiParameterKind::kByte    ? m.*p.byte_field
                                    : p.kind == CapiParameterKind::kWord  ? m.*p.word_field
                                    : p.kind == CapiParameterKind::kDword ? m.*p.dword_field
                                                                          : m.*p.qword_field;
        if (!fits(width)) return false;
        PutLe(at, value, width);
        m.position += width;
        break;
      }
      case CapiParameterKind::kStruct: {
        const CapiStruct s = m.*p.struct_field;
        const std::size_t size = s == nullptr ? 1 : StructSize(s);
        if (!fits(size)) return false;
        if (s == nullptr) *at = 0;
        else std::memcpy(at, s, size);
        m.position += size;
        break;
      }
      case CapiParameterKind::kStructOfStructs: {
        if (!fits(1)) return false;
        if (m.*p.flag_field == 1) {
          *at = 0;
          ++m.position;
          SkipCapiMembers(m);
          break;
        }
        const std::size_t start = m.position;
        ++m.position;
        if (!ComposeLevel(m, wire)) return false;
        const std::size_t length = m.position - start - 1;
        if (length > 254) {
          if (!fits(2)) return false;
          std::memmove(wire.data() + start + 3, wire.data() + start + 1, length);
          wire[start] = 0xFF;
          PutLe(wire.data() + start + 1, length, 2);
          m.position += 2;
        } else {
          wire[start] = static_cast<std::uint8_t>(length);
        }
        break;
      }
    }
  }
}

// Reads the parameters of the current level at the cursor, up to and past its end marker, none of
// them beyond limit.
CapiDecodeResult DecomposeLevel(CapiMessage& m, std::size_t limit) {
  const std::uint8_t* wire = m.wire_message;
  auto fits = [&](std::size_t n) { return m.position + n <= limit; };
  for (;;) {
    const CapiParameter& p = CapiParameterAt(m.parameter_list[m.list_index++]);
    const std::uint8_t* at = wire + m.position;
    switch (p.kind) {
      case CapiParameterKind::kEnd: return CapiDecodeResult::kOk;
      case CapiParameterKind::kByte:
        if (!fits(1)) return CapiDecodeResult::kTruncated;
        m.*p.byte_field = *at;
        m.position += 1;
        break;
      case CapiParameterKind::kWord:
        if (!fits(2)) return CapiDecodeResult::kTruncated;
        m.*p.word_field = Le16(at);
        m.position += 2;
        break;
      case CapiParameterKind::kDword:
        if (!fits(4)) return CapiDecodeResult::kTruncated;
        m.*p.dword_field = static_cast<std::uint32_t>(LeN(at, 4));
        m.position += 4;
        break;
      case CapiParameterKind::kData64:
        // Present when the message is long enough to hold it: the 64-bit layout.
        m.data_layout = fits(8) ? CapiDataLayout::k64 : CapiDataLayout::k32;
        if (m.data_layout == CapiDataLayout::k64) {
          m.*p.qword_field = LeN(at, 8);
          m.position += 8;
        }
        break;
      case CapiParameterKind::kStruct:
        if (!fits(1) || (*at == 0xFF && !fits(3)) || !fits(StructSize(at))) return CapiDecodeResult::kTruncated;
        m.*p.struct_field = at;
        m.position += StructSize(at);
        break;
      case CapiParameterKind::kStructOfStructs: {
        if (!fits(1)) return CapiDecodeResult::kTruncated;
        if (*at == 0) {
          m.*p.flag_field = 1;
          ++m.position;
          SkipCapiMembers(m);
          break;
        }
        if ((*at == 0xFF && !fits(3)) || !fits(StructSize(at))) return CapiDecodeResult::kTruncated;
        m.*p.flag_field = 0;
        const std::size_t end = m.position + StructSize(at);
        m.position += *at == 0xFF ? 3 : 1;
        // The members stay inside their struct; bytes a later CAPI version appends to it are
        // stepped over.
        if (const auto result = DecomposeLevel(m, end); result != CapiDecodeResult::kOk) return result;
        m.position = end;
        break;
      }
    }
  }
}

}  // namespace

const CapiParameter& CapiParameterAt(std::uint8_t index) {
  return kParameters[index < kParameters.size() ? index : 0];
}

std::size_t CapiMessageIndex(std::uint8_t command, std::uint8_t subcommand) {
  if (CommandSlot(command) < 0 || subcommand < kCapiReq || subcommand > kCapiResp) return kCapiNoMessageIndex;
  return Index(command, subcommand);
}

const CapiMessageEntry& CapiMessageAt(std::size_t index) {
  return kMessages[index < kCapiMessageCount ? index : kCapiNoMessageIndex];
}

void CapiMessageHeader(CapiMessage& message, std::uint16_t appl_id, std::uint8_t command, std::uint8_t subcommand,
                       std::uint16_t message_number, std::uint32_t address) {
  message = CapiMessage{};
  message.ApplId = appl_id;
  message.Command = command;
  message.Subcommand = subcommand;
  message.Messagenumber = message_number;
  message.Address = address;
}

void SetCapiDataAddress(CapiMessage& message, const std::uint8_t* data) {
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  message.Data64 = address;
  message.Data = address <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(address) : 0;
}

bool CapiDataLayoutRefused(const CapiMessage& message) {
  return message.Command == kCapiDataB3 && message.data_layout == CapiDataLayout::k32 &&
         kNativeCapiDataLayout == CapiDataLayout::k64;
}

const std::uint8_t* CapiDataAddress(const CapiMessage& message) {
  if (CapiDataLayoutRefused(message)) return nullptr;
  const std::uint64_t address = message.data_layout == CapiDataLayout::k64 ? message.Data64 : message.Data;
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

void SkipCapiMembers(CapiMessage& m) {
  int depth = 1;
  while (depth > 0) {
    const CapiParameter& p = CapiParameterAt(m.parameter_list[m.list_index++]);
    if (p.kind == CapiParameterKind::kStructOfStructs) ++depth;
    if (p.kind == CapiParameterKind::kEnd) --depth;
  }
}

std::uint16_t CapiTotalLength(const std::uint8_t* wire) { return Le16(wire); }

std::size_t ComposeCapiMessage(CapiMessage& message, std::span<std::uint8_t> wire) {
  const CapiMessageEntry& entry = CapiMessageAt(CapiMessageIndex(message.Command, message.Subcommand));
  if (entry.parameters == nullptr || wire.size() < kCapiHeaderLength) return 0;
  message.position = kCapiHeaderLength;
  message.list_index = 0;
  message.parameter_list = entry.parameters;
  message.wire_message = wire.data();
  if (!ComposeLevel(message, wire) || message.position > 0xFFFF) return 0;
  std::uint8_t* header = wire.data();
  PutLe(header, message.position, 2);
  PutLe(header + 2, message.ApplId, 2);
  header[4] = message.Command;
  header[5] = message.Subcommand;
  PutLe(header + 6, message.Messagenumber, 2);
  return message.position;
}

CapiDecodeResult DecomposeCapiMessage(CapiMessage& message, std::span<const std::uint8_t> wire) {
  message = CapiMessage{};
  if (wire.size() < kCapiHeaderLength) return CapiDecodeResult::kTruncated;
  message.Command = wire[4];
  message.Subcommand = wire[5];
  const std::size_t total = Le16(wire.data());
  if (total > kCapiMaxMessageLength) return CapiDecodeResult::kTooLong;
  if (total < kCapiHeaderLength || total > wire.size()) return CapiDecodeResult::kTruncated;
  message.ApplId = Le16(wire.data() + 2);
  message.Messagenumber = Le16(wire.data() + 6);
  const CapiMessageEntry& entry = CapiMessageAt(CapiMessageIndex(message.Command, message.Subcommand));
  if (entry.parameters == nullptr) return CapiDecodeResult::kUnlisted;
  message.position = kCapiHeaderLength;
  message.parameter_list = entry.parameters;
  message.wire_message = wire.data();
  if (const auto result = DecomposeLevel(message, total); result != CapiDecodeResult::kOk) return result;
  if (message.DataLength > kCapiMaxDataLength) return CapiDecodeResult::kTooLong;
  return CapiDecodeResult::kOk;
}

}  // namespace isdn
