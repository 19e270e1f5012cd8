// ConnectionManager: registration, listening, placing and clearing calls and sending data. The
// handling of what CAPI delivers is in connection_events.cpp.
#include "links/isdn/connection_manager.h"

#include <bit>
#include <chrono>
#include <utility>

#include "logging/text_format.h"
#include "platform/clock.h"

namespace isdn {
namespace {

// The registration: CAPI's message buffer, our two calls (a session entry each), and the data
// blocks in flight per connection with their largest size.
constexpr unsigned kMessageBufferSize = 3072;
constexpr unsigned kLogicalConnections = 2;
constexpr unsigned kDataBlocks = 7;

// LISTEN_REQ's info mask: the indications we ask CAPI for besides calls (bit 3: the charge info).
constexpr std::uint32_t kListenInfoMask = 8;

// Every call asks for this called party subaddress.
constexpr std::uint8_t kCalledSubaddress[] = {0x05, 0x80, 0x50, 0x2A, 0x2A, 0x2A};

std::uint16_t ProfileWord(const std::array<std::uint8_t, 64>& profile, std::size_t offset) {
  return static_cast<std::uint16_t>(profile[offset] | (profile[offset + 1] << 8));
}

// CIP value of a CIP mask: the number of its lowest set bit; bit 0 (any service) or no bit give 0.
std::uint16_t CipValueOf(std::uint32_t cip_mask) {
  if (cip_mask == 0 || (cip_mask & 1U) != 0) return 0;
  return static_cast<std::uint16_t>(std::countr_zero(cip_mask));
}

}  // namespace

ConnectionManager::ConnectionManager(CapiApi& capi, const platform::ProgramVariant& variant,
                                     ConnectionManagerHooks hooks)
    : capi_(capi), variant_(variant), hooks_(std::move(hooks)) {}

void ConnectionManager::Print(std::string_view text) const {
  if (hooks_.protocol) hooks_.protocol(text);
}

std::string ConnectionManager::InfoText(std::uint16_t value) const {
  return hooks_.decode_info ? hooks_.decode_info(value) : FormatText("0x%04x", value);
}

std::string ConnectionManager::MessageName(std::uint8_t command, std::uint8_t subcommand) const {
  const std::string command_text = hooks_.decode_command ? hooks_.decode_command(command) : FormatText("0x%02x", command);
  const std::string sub_text = hooks_.decode_sub ? hooks_.decode_sub(subcommand) : FormatText("0x%02x", subcommand);
  return command_text + "." + sub_text;
}

unsigned ConnectionManager::RegisterCAPI() {
  controller_count_ = 0;
  if (!capi_.Installed()) {
    Print("\nError: ISDN-driver not installed\n");
    return 0;
  }
  std::array<std::uint8_t, 64> profile{};
  unsigned controllers = 0;
  if (capi_.GetProfile(0, profile) == 0) {
    controllers = ProfileWord(profile, 0);
  } else {
    Print("CAPI_GET_PROFILE error \n");
  }
  if (controllers == 0) {
    Print("\nError: No ISDN-controller installed\n");
    return 0;
  }
  unsigned error = 0;
  g_wApplId = capi_.Register(kMessageBufferSize, kLogicalConnections, kDataBlocks, kIsdnMaxDataBlock, error);
  if (g_wApplId == 0) {
    Print("\nError: registering the application in function RegisterCAPI, ");
    Print(FormatText("code: %04X\n", error));
    return 0;
  }
  controller_count_ = controllers;
  return controllers;
}

void ConnectionManager::ReleaseCAPI() {
  const unsigned code = capi_.Release(g_wApplId);
  if (code != 0) {
    Print("Error: deregistering the application in function ReleaseCAPI, ");
    Print(FormatText("code: 0x%04X\n", code));
  }
}

void ConnectionManager::ClearConnectionSlots() {
  for (int id = 0; id < kConnectionSlots; ++id) FreeSlot(id);
}

unsigned ConnectionManager::ListenAllControllers(std::uint32_t cip_mask) {
  for (unsigned controller = 1; controller <= controller_count_; ++controller) {
    CapiWireWriter listen(g_wApplId, capi_command::kListen, capi_sub::kReq, 0);
    listen.Dword(controller).Dword(kListenInfoMask).Dword(cip_mask).Dword(0).EmptyStructs(2);
    const unsigned code = Put(listen);
    if (code != 0) return code;
  }
  return 0;
}

unsigned ConnectionManager::Put(CapiWireWriter& message) {
  const std::vector<std::uint8_t>& bytes = message.Bytes();
  if (g_bIsdnVerbose) Print(FormatText("\nPut CAPI message : %s\n", MessageName(bytes[4], bytes[5]).c_str()));
  return capi_.PutMessage(g_wApplId, bytes.data());
}

unsigned ConnectionManager::ChooseController() {
  for (unsigned controller = 1; controller <= controller_count_; ++controller) {
    std::array<std::uint8_t, 64> profile{};
    unsigned channels = 0;
    if (capi_.GetProfile(controller, profile) == 0) {
      channels = ProfileWord(profile, 2);
    } else {
      Print("CAPI_GET_PROFILE error \n");
    }
    unsigned in_use = 0;
    for (const ConnectionSlot& slot : slots_) {
      if (slot.bInUse != 0 && slot.dwController == controller) ++in_use;
    }
    if (in_use < channels) return controller;
  }
  return 1;
}

int ConnectionManager::TakeSlot() {
  for (int id = 0; id < kConnectionSlots; ++id) {
    if (slots_[id].bInUse == 0) {
      slots_[id] = ConnectionSlot{};
      slots_[id].bInUse = 1;
      return id;
    }
  }
  return -1;
}

void ConnectionManager::FreeSlot(int connection_id) { slots_[connection_id] = ConnectionSlot{}; }

unsigned ConnectionManager::Connect_h(int& entry, std::string_view called_number,
                                      std::optional<std::string_view> own_number, std::uint32_t cip_mask,
                                      std::uint16_t b1_protocol, std::uint16_t b2_protocol, std::uint16_t b3_protocol,
                                      std::span<const std::uint8_t> b3_configuration) {
  if (entry != -1) {
    Print("Connect_h: Connection is already in use\n");
    return kUnusableConnection;
  }
  const std::string called(called_number);
  const unsigned controller = ChooseController();
  const int id = TakeSlot();
  entry = id;
  if (id < 0) {
    Print("Error: no available connection identifiers\n");
    return kNoFreeConnection;
  }
  ConnectionSlot& slot = slots_[id];
  slot.pCalledNumber = CalledPartyStruct(called);
  slot.pCallingNumber = CallingPartyStruct(own_number.value_or(std::string_view{}));
  slot.pCalledSubaddress.assign(std::begin(kCalledSubaddress), std::end(kCalledSubaddress));

  CapiWireWriter request(g_wApplId, capi_command::kConnect, capi_sub::kReq, static_cast<std::uint16_t>(id));
  request.Dword(controller)
      .Word(CipValueOf(cip_mask))
      .Struct(slot.pCalledNumber)
      .Struct(slot.pCallingNumber)
      .Struct(slot.pCalledSubaddress)
      .EmptyStructs(1)  // calling party subaddress
      .BProtocol(b1_protocol, b2_protocol, b3_protocol, b3_configuration)
      .EmptyStructs(3)  // BC, LLC, HLC
      .EmptyAdditionalInfo();
  const unsigned code = Put(request);
  if (code != 0) {
    FreeSlot(id);
    entry = -1;
    Print("Connect: error in CAPI_PUT_MESSAGE\n");
  }
  return code;
}

unsigned ConnectionManager::SendData_h(int connection_id, const std::uint8_t* data, std::uint16_t length,
                                       std::uint16_t data_handle) {
  if (connection_id == -1) {
    Print("SendData_h: ConnectionID is invalid\n");
    return kUnusableConnection;
  }
  if (connection_id < 0 || connection_id >= kConnectionSlots || slots_[connection_id].bInUse == 0 ||
      slots_[connection_id].nState != Connected) {
    Print(FormatText("SendData_h: slot %d ID %d is not connected\n", EntryHolding(connection_id), connection_id));
    return kUnusableConnection;
  }
  CapiWireWriter request(g_wApplId, capi_command::kDataB3, capi_sub::kReq, 0);
  request.Dword(slots_[connection_id].dwNcci);
  // A 64-bit process cannot give its address in the 32-bit Data field: CAPI takes it from Data64,
  // which follows Flags, and Data stays 0.
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  constexpr bool kWideAddresses = sizeof(void*) > 4;
  request.Dword(kWideAddresses ? 0 : static_cast<std::uint32_t>(address)).Word(length).Word(data_handle).Word(0);
  if (kWideAddresses) request.Qword(address);
  return Put(request);
}

unsigned ConnectionManager::DisconnectRequest(int connection_id) {
  ConnectionSlot& slot = slots_[connection_id];
  switch (slot.nState) {
    case B_ConnectPending:
    case Connected: {
      slot.bActiveSide = 1;
      CapiWireWriter request(g_wApplId, capi_command::kDisconnectB3, capi_sub::kReq, 0);
      request.Dword(slot.dwNcci).EmptyStructs(1);
      return Put(request);
    }
    case D_ConnectPending:
    case D_Connected:
    case B_DisconnectPending: {
      slot.bActiveSide = 1;
      CapiWireWriter request(g_wApplId, capi_command::kDisconnect, capi_sub::kReq, 0);
      request.Dword(slot.dwPlci).EmptyAdditionalInfo();
      return Put(request);
    }
    default:
      return 0;
  }
}

void ConnectionManager::DisconnectAll(int wait_seconds, int retries) {
  for (const int id : g_nConnectionID) {
    if (id < 0 || id >= kConnectionSlots || slots_[id].bInUse == 0) continue;
    if (slots_[id].nState == Disconnected || slots_[id].nState == D_DisconnectPending) continue;
    static_cast<void>(DisconnectRequest(id));
  }
  // CAPI is asked to wake us when a message comes instead of being polled in a busy loop; the
  // limits stay: once more than the waiting time has passed, retries more looks, then give up.
  const platform::Deadline deadline(platform::Millis(static_cast<long>(wait_seconds) * 1000));
  int late_looks = 0;
  for (;;) {
    const bool handled = HandleOneMessage();
    if (g_nConnectionID[0] == -1 && g_nConnectionID[1] == -1) return;
    if (deadline.Expired()) {
      if (++late_looks > retries) return;
      continue;
    }
    if (!handled) {
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline.RemainingReal());
      static_cast<void>(capi_.WaitForMessage(g_wApplId, remaining));
    }
  }
}

void ConnectionManager::SetState(int connection_id, ConnectionState state) {
  slots_[connection_id].nState = state;
  OnConnectionStateChanged(connection_id, state);
}

int ConnectionManager::SlotByPlci(std::uint32_t plci) const {
  if (plci == kNoCapiAddress) return -1;
  for (int id = 0; id < kConnectionSlots; ++id) {
    if (slots_[id].bInUse != 0 && slots_[id].dwPlci == plci) return id;
  }
  return -1;
}

int ConnectionManager::SlotByNcci(std::uint32_t ncci) const {
  if (ncci == kNoCapiAddress) return -1;
  for (int id = 0; id < kConnectionSlots; ++id) {
    if (slots_[id].bInUse != 0 && slots_[id].dwNcci == ncci) return id;
  }
  return -1;
}

int ConnectionManager::SlotByNumber(std::uint16_t number) const {
  if (number >= kConnectionSlots || slots_[number].bInUse == 0) return -1;
  return number;
}

int ConnectionManager::EntryHolding(int connection_id) const {
  for (int entry = 0; entry < static_cast<int>(g_nConnectionID.size()); ++entry) {
    if (g_nConnectionID[entry] == connection_id) return entry;
  }
  return -1;
}

}  // namespace isdn
