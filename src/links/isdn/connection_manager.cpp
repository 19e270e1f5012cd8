// ConnectionManager: registration, listening, placing and clearing calls and sending data. The
// handling of what CAPI delivers is in connection_events.cpp.
#include "links/isdn/connection_manager.h"

#include <bit>
#include <chrono>
#include <utility>

#include "links/isdn/capi_api.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_protocol.h"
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

// The CAPI number structs of a call: called party (length, 0x80 = no type or plan given, digits)
// and calling party (length, 0x00, 0x80 = presentation allowed, digits). No digits: empty struct.
// A length byte counts at most 254 bytes.
std::vector<std::uint8_t> NumberStruct(std::initializer_list<std::uint8_t> lead, std::string_view digits) {
  if (digits.empty()) return {};
  digits = digits.substr(0, 254 - lead.size());
  std::vector<std::uint8_t> wire{static_cast<std::uint8_t>(lead.size() + digits.size())};
  wire.insert(wire.end(), lead.begin(), lead.end());
  wire.insert(wire.end(), digits.begin(), digits.end());
  return wire;
}

// A struct the record points at: null for the empty struct.
CapiStruct StructOf(const std::vector<std::uint8_t>& wire) { return wire.empty() ? nullptr : wire.data(); }

// CIP value of a CIP mask: the number of its lowest set bit; bit 0 (any service) or no bit give 0.
std::uint16_t CipValueOf(std::uint32_t cip_mask) {
  if (cip_mask == 0 || (cip_mask & 1U) != 0) return 0;
  return static_cast<std::uint16_t>(std::countr_zero(cip_mask));
}

}  // namespace

ConnectionManager::ConnectionManager(const platform::ProgramVariant& variant, ConnectionManagerHooks hooks)
    : variant_(variant), hooks_(std::move(hooks)) {}

void ConnectionManager::Print(std::string_view text) const {
  if (hooks_.protocol) {
    hooks_.protocol(text);
  } else {
    ProtocolPrintf("%.*s", static_cast<int>(text.size()), text.data());
  }
}

unsigned ConnectionManager::RegisterCAPI() {
  controller_count_ = 0;
  if (!CapiInstalled()) {
    Print("\nError: ISDN-driver not installed\n");
    return 0;
  }
  std::array<std::uint8_t, 64> profile{};
  unsigned controllers = 0;
  if (CapiGetProfile(0, profile) == 0) controllers = ProfileWord(profile, 0);
  if (controllers == 0) {
    Print("\nError: No ISDN-controller installed\n");
    return 0;
  }
  unsigned error = 0;
  g_wApplId = CapiRegister(kMessageBufferSize, kLogicalConnections, kDataBlocks, kIsdnMaxDataBlock, error);
  if (g_wApplId == 0) {
    Print("\nError: registering the application in function RegisterCAPI, ");
    Print(FormatText("code: %04X\n", error));
    return 0;
  }
  controller_count_ = controllers;
  return controllers;
}

void ConnectionManager::ReleaseCAPI() {
  const unsigned code = CapiRelease(g_wApplId);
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
    CapiMessage& listen = Compose(kCapiListen, kCapiReq, 0, controller);
    listen.InfoMask = kListenInfoMask;
    listen.CIPmask = cip_mask;
    const unsigned code = Put();
    if (code != 0) return code;
  }
  return 0;
}

CapiMessage& ConnectionManager::Compose(std::uint8_t command, std::uint8_t subcommand, std::uint16_t number,
                                        std::uint32_t address) {
  CapiMessageHeader(outgoing_, g_wApplId, command, subcommand, number, address);
  return outgoing_;
}

unsigned ConnectionManager::Put() { return CapiPutMsg(outgoing_); }

unsigned ConnectionManager::ChooseController() {
  for (unsigned controller = 1; controller <= controller_count_; ++controller) {
    std::array<std::uint8_t, 64> profile{};
    unsigned channels = 0;
    if (CapiGetProfile(controller, profile) == 0) channels = ProfileWord(profile, 2);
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
  slot.pCalledNumber = NumberStruct({0x80}, called);
  slot.pCallingNumber = NumberStruct({0x00, 0x80}, own_number.value_or(std::string_view{}));
  slot.pCalledSubaddress.assign(std::begin(kCalledSubaddress), std::end(kCalledSubaddress));

  CapiMessage& request = Compose(kCapiConnect, kCapiReq, static_cast<std::uint16_t>(id), controller);
  request.CIPValue = CipValueOf(cip_mask);
  request.CalledPartyNumber = StructOf(slot.pCalledNumber);
  request.CallingPartyNumber = StructOf(slot.pCallingNumber);
  request.CalledPartySubaddress = StructOf(slot.pCalledSubaddress);
  request.B1protocol = b1_protocol;
  request.B2protocol = b2_protocol;
  request.B3protocol = b3_protocol;
  request.B3configuration = b3_configuration.empty() ? nullptr : b3_configuration.data();
  const unsigned code = Put();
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
  CapiMessage& request = Compose(kCapiDataB3, kCapiReq, 0, slots_[connection_id].dwNcci);
  SetCapiDataAddress(request, data);
  request.DataLength = length;
  request.DataHandle = data_handle;
  return Put();
}

unsigned ConnectionManager::DisconnectRequest(int connection_id) {
  ConnectionSlot& slot = slots_[connection_id];
  switch (slot.nState) {
    case B_ConnectPending:
    case Connected: {
      slot.bActiveSide = 1;
      Compose(kCapiDisconnectB3, kCapiReq, 0, slot.dwNcci);
      return Put();
    }
    case D_ConnectPending:
    case D_Connected:
    case B_DisconnectPending: {
      slot.bActiveSide = 1;
      Compose(kCapiDisconnect, kCapiReq, 0, slot.dwPlci);
      return Put();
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
      static_cast<void>(Capi().WaitForMessage(g_wApplId, remaining));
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
