// ConnectionManager: what CAPI delivers. One message per Handle_CAPI_Msg: confirmations move the
// connection that asked, indications are answered and move the connection they name, and the four
// callbacks tell the session. A message that names no connection of ours is answered as CAPI
// needs (it holds resources until it is) but touches no connection, session entry or flag.
#include <algorithm>
#include <cstring>

#include "links/isdn/connection_manager.h"
#include "logging/text_format.h"

namespace isdn {
namespace {

// Info values below this are notes, not failures.
constexpr std::uint16_t kFirstFailureInfo = 0x0100;

// Offsets of the parameters read here (the address is at 8 in every message).
constexpr std::size_t kAddressAt = 8;
constexpr std::size_t kInfoAt = 12;
constexpr std::size_t kDataB3ConfInfoAt = 14;  // after DataHandle
constexpr std::size_t kReasonAt = 12;
constexpr std::size_t kCallingNumberAfterCalledAt = 14;  // CONNECT_IND: CIPValue, then the called number
constexpr std::size_t kDataAt = 12;
constexpr std::size_t kDataLengthAt = 16;
constexpr std::size_t kDataHandleAt = 18;
constexpr std::size_t kData64At = 22;

// How many received bytes the packet log shows when it does not show the whole block.
constexpr std::size_t kPacketLogShortBytes = 15;

const char* ConfirmationName(std::uint8_t command) {
  switch (command) {
    case capi_command::kAlert:
      return "ALERT_CONF";
    case capi_command::kListen:
      return "LISTEN_CONF";
    case capi_command::kInfo:
      return "INFO_CONF";
    default:
      return nullptr;
  }
}

// The calling party number of an offered call as text: the digits after the type and
// presentation bytes, or nothing when the struct holds no digit.
std::string CallerDigits(std::span<const std::uint8_t> number) {
  if (number.empty() || number[0] < 3 || number[0] == 0xFF) return {};
  return std::string(number.begin() + 3, number.end());
}

}  // namespace

void ConnectionManager::Handle_CAPI_Msg() { static_cast<void>(HandleOneMessage()); }

bool ConnectionManager::HandleOneMessage() {
  const std::uint8_t* raw = nullptr;
  if (capi_.GetMessage(g_wApplId, raw) != 0 || raw == nullptr) return false;
  const CapiWireReader message(raw);
  const CapiHeader& header = message.Header();
  if (g_bIsdnVerbose) {
    Print(FormatText("\nGet CAPI message : %s\n", MessageName(header.command, header.subcommand).c_str()));
  }
  if (header.subcommand == capi_sub::kConf) {
    if (header.command == capi_command::kListen) flags.bListenConf = 1;
    if (header.command == capi_command::kDataB3) flags.bDataB3Conf = 1;
    Handle_Confirmation(message);
  } else if (header.subcommand == capi_sub::kInd) {
    Handle_Indication(message);
  } else {
    Print("Error: Unknown subcommand in function Handle_CAPI_Msg\n");
  }
  return true;
}

void ConnectionManager::Handle_Confirmation(const CapiWireReader& message) {
  const CapiHeader& header = message.Header();
  const std::uint32_t address = message.Dword(kAddressAt).value_or(kNoCapiAddress);
  const std::uint16_t data_handle = message.Word(kInfoAt).value_or(0);
  // A confirmation too short to hold its Info is taken as failed: nothing it names is trusted.
  const std::uint16_t info =
      message.Word(header.command == capi_command::kDataB3 ? kDataB3ConfInfoAt : kInfoAt).value_or(0xFFFF);
  const bool ok = info < kFirstFailureInfo;
  if (!ok && g_bIsdnVerbose) {
    Print(FormatText("Error: Info value 0x%x indicates error, function Handle_Confirmation\n", info));
    Print(FormatText(" ..... %s .....\n", InfoText(info).c_str()));
  }
  switch (header.command) {
    case capi_command::kAlert:
    case capi_command::kListen:
    case capi_command::kInfo:
      if (!ok) Print(FormatText("Error: Info != 0 in %s in function Handle_Confirmation", ConfirmationName(header.command)));
      return;
    case capi_command::kConnect: {
      // The request carried the connection ID as its number; only a call still waiting for its
      // confirmation takes one.
      const int id = SlotByNumber(header.number);
      if (id < 0 || slots_[id].dwPlci != kNoCapiAddress || slots_[id].nState != Disconnected) return;
      if (ok) {
        slots_[id].dwPlci = address;
        slots_[id].dwController = address & 0xFF;
        slots_[id].bActiveSide = 1;
        SetState(id, D_ConnectPending);
      } else {
        SetState(id, D_ConnectPending);
        SetState(id, Disconnected);
        FreeSlot(id);
      }
      return;
    }
    case capi_command::kDisconnect: {
      const int id = SlotByPlci(address);
      if (id < 0) {
        Print("Error: invalid PLCI in DISCONNECT_CONF in function Handle_Confirmation");
      } else if (ok) {
        SetState(id, D_DisconnectPending);
      }
      return;
    }
    case capi_command::kConnectB3: {
      const int id = SlotByPlci(address & 0xFFFF);
      if (id < 0) {
        Print("Error: invalid PLCI in CONNECT_B3_CONF in function Handle_Confirmation");
      } else if (ok) {
        slots_[id].dwNcci = address;
        SetState(id, B_ConnectPending);
      } else {
        CapiWireWriter request(g_wApplId, capi_command::kDisconnect, capi_sub::kReq, 0);
        request.Dword(slots_[id].dwPlci).EmptyAdditionalInfo();
        static_cast<void>(Put(request));
      }
      return;
    }
    case capi_command::kDisconnectB3: {
      const int id = SlotByNcci(address);
      if (id < 0) {
        Print("Error: invalid NCCI in DISCONNECT_B3_CONF in function Handle_Confirmation");
      } else if (ok) {
        slots_[id].bActiveSide = 1;
        SetState(id, B_DisconnectPending);
      }
      return;
    }
    case capi_command::kDataB3: {
      const int id = SlotByNcci(address);
      if (id >= 0) OnDataConfirmed(id, data_handle, info);
      return;
    }
    default:
      if (ok) Print("Error: Confirmation not handled in function Handle_Confirmation");
      return;
  }
}

void ConnectionManager::Handle_Indication(const CapiWireReader& message) {
  const CapiHeader& header = message.Header();
  const std::uint32_t address = message.Dword(kAddressAt).value_or(kNoCapiAddress);
  const auto respond = [&](std::uint8_t command) {
    CapiWireWriter response(g_wApplId, command, capi_sub::kResp, header.number);
    response.Dword(address);
    static_cast<void>(Put(response));
  };
  switch (header.command) {
    case capi_command::kConnect:
      HandleConnectIndication(message);
      return;
    case capi_command::kConnectActive: {
      respond(capi_command::kConnectActive);
      const int id = SlotByPlci(address);
      if (id < 0) return;
      SetState(id, D_Connected);
      if (slots_[id].bActiveSide == 1) {
        CapiWireWriter request(g_wApplId, capi_command::kConnectB3, capi_sub::kReq, 0);
        request.Dword(slots_[id].dwPlci).EmptyStructs(1);
        static_cast<void>(Put(request));
      }
      return;
    }
    case capi_command::kDisconnect: {
      respond(capi_command::kDisconnect);
      // Only the end of a call of ours tells the session that its line is gone.
      const int id = SlotByPlci(address);
      if (id < 0) return;
      SetState(id, Disconnected);
      FreeSlot(id);
      flags.bConnected = 0;
      flags.bLineDisconnected = 1;
      return;
    }
    case capi_command::kInfo:
      respond(capi_command::kInfo);
      return;
    case capi_command::kConnectB3: {
      const int id = SlotByPlci(address & 0xFFFF);
      if (id >= 0) slots_[id].dwNcci = address;
      CapiWireWriter response(g_wApplId, capi_command::kConnectB3, capi_sub::kResp, header.number);
      response.Dword(address).Word(0).EmptyStructs(1);
      static_cast<void>(Put(response));
      if (id >= 0) SetState(id, B_ConnectPending);
      return;
    }
    case capi_command::kConnectB3Active: {
      const int id = SlotByNcci(address);
      if (id >= 0) slots_[id].bActiveSide = 0;
      respond(capi_command::kConnectB3Active);
      if (id < 0) return;
      SetState(id, Connected);
      flags.bConnected = 1;
      return;
    }
    case capi_command::kDisconnectB3: {
      const int id = SlotByNcci(address);
      const std::uint16_t reason = message.Word(kReasonAt).value_or(0);
      if (id >= 0) slots_[id].dwNcci = kNoCapiAddress;
      respond(capi_command::kDisconnectB3);
      if (id < 0) return;
      SetState(id, D_Connected);
      if (g_bIsdnVerbose) Print(FormatText("  Reason_B3 0x%04X: %s\n", reason, InfoText(reason).c_str()));
      if (slots_[id].bActiveSide == 1) {
        CapiWireWriter request(g_wApplId, capi_command::kDisconnect, capi_sub::kReq, 0);
        request.Dword(slots_[id].dwPlci).EmptyAdditionalInfo();
        static_cast<void>(Put(request));
      }
      return;
    }
    case capi_command::kDataB3:
      HandleDataIndication(message);
      return;
    default:
      Print("Error: Indication not handled in function Handle_Indication");
      return;
  }
}

void ConnectionManager::HandleConnectIndication(const CapiWireReader& message) {
  // The programs only call out and listen for no service, so an offered call is never ours: it is
  // refused at once, before it can take a session entry that the session's own call needs.
  const CapiHeader& header = message.Header();
  const std::uint32_t plci = message.Dword(kAddressAt).value_or(kNoCapiAddress);
  std::string caller;
  if (const auto called = message.Struct(kCallingNumberAfterCalledAt)) {
    if (const auto calling = message.Struct(kCallingNumberAfterCalledAt + called->size())) caller = CallerDigits(*calling);
  }
  Print(FormatText("***** incoming call, caller: \"%s\", rejecting call... *****\n", caller.c_str()));
  CapiWireWriter response(g_wApplId, capi_command::kConnect, capi_sub::kResp, header.number);
  response.Dword(plci).Word(2).BProtocol(0, 0, 0, {}).EmptyStructs(3).EmptyAdditionalInfo();
  static_cast<void>(Put(response));
}

void ConnectionManager::HandleDataIndication(const CapiWireReader& message) {
  const CapiHeader& header = message.Header();
  const std::uint32_t ncci = message.Dword(kAddressAt).value_or(kNoCapiAddress);
  const std::uint16_t length = message.Word(kDataLengthAt).value_or(0);
  const std::uint16_t data_handle = message.Word(kDataHandleAt).value_or(0);
  // A 64-bit CAPI gives the block's address in Data64; Data is only the 32-bit form of it.
  std::uintptr_t address = message.Dword(kDataAt).value_or(0);
  if constexpr (sizeof(void*) > 4) {
    if (const auto wide = message.Qword(kData64At); wide && *wide != 0) address = static_cast<std::uintptr_t>(*wide);
  }
  int respond_now = 1;
  const int id = SlotByNcci(ncci);
  if (id >= 0 && length != 0 && address != 0) {
    respond_now = 0;
    OnDataReceived(id, reinterpret_cast<const std::uint8_t*>(address), length, data_handle, respond_now);
  }
  if (respond_now != 0) {
    CapiWireWriter response(g_wApplId, capi_command::kDataB3, capi_sub::kResp, header.number);
    response.Dword(ncci).Word(data_handle);
    static_cast<void>(Put(response));
  }
}

void ConnectionManager::OnConnectionStateChanged(int connection_id, ConnectionState state) {
  if (state != Disconnected) return;
  const int entry = EntryHolding(connection_id);
  if (entry >= 0) g_nConnectionID[entry] = -1;
}

void ConnectionManager::OnDataReceived(int /*connection_id*/, const std::uint8_t* data, std::uint16_t length,
                                       std::uint16_t /*data_handle*/, int& respond_now) {
  // CAPI delivers no block above the registered size; a longer length is cut to what the block holds.
  const std::size_t count = std::min<std::size_t>(length, kIsdnMaxDataBlock);
  std::memcpy(g_IsdnRecvBlock.data.data(), data, count);
  g_IsdnRecvBlock.data[count] = 0;
  g_IsdnRecvBlock.length = static_cast<std::uint16_t>(count);
  const std::span<const std::uint8_t> block(g_IsdnRecvBlock.data.data(), count);
  if (g_bIsdnVerbose) {
    Print("\nData block : ");
    for (const std::uint8_t byte : block) Print(FormatText("%02x", byte));
    Print("\n");
  }
  if (hooks_.dispatch_frame) hooks_.dispatch_frame();
  if (hooks_.packet_log) {
    std::string line;
    if (variant_.isdn_packet_log_whole_block) {
      for (const std::uint8_t byte : block) line += FormatText("%02x", byte);
    } else {
      for (const std::uint8_t byte : block.first(std::min(count, kPacketLogShortBytes))) line += FormatText("%02x ", byte);
    }
    line += "\n";
    hooks_.packet_log(line);
  }
  respond_now = 1;
}

void ConnectionManager::OnDataConfirmed(int /*connection_id*/, std::uint16_t /*data_handle*/, std::uint16_t info) {
  last_data_conf_info_ = info;
}

}  // namespace isdn
