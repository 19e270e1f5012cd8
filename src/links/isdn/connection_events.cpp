// ConnectionManager: what CAPI delivers. One message per Handle_CAPI_Msg: confirmations move the
// connection that asked, indications are answered and move the connection they name, and the four
// callbacks tell the session. A message that names no connection of ours is answered as CAPI
// needs (it holds resources until it is) but touches no connection, session entry or flag.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "links/isdn/capi_api.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_protocol.h"
#include "links/isdn/capi_texts.h"
#include "links/isdn/connection_manager.h"
#include "logging/outside_text.h"
#include "logging/password_mask.h"
#include "logging/text_format.h"

namespace isdn {
namespace {

// Info values below this are notes, not failures.
constexpr std::uint16_t kFirstFailureInfo = 0x0100;

// How many received bytes the packet log shows when it does not show the whole block.
constexpr std::size_t kPacketLogShortBytes = 15;

const char* ConfirmationName(std::uint8_t command) {
  switch (command) {
    case kCapiAlert:
      return "ALERT_CONF";
    case kCapiListen:
      return "LISTEN_CONF";
    default:
      return "INFO_CONF";
  }
}

// The calling party number of an offered call as text: the digits after the type and
// presentation bytes, or nothing when the struct holds no digit.
std::string CallerDigits(CapiStruct number) {
  if (number == nullptr || number[0] < 3 || number[0] == 0xFF) return {};
  return std::string(number + 3, number + 1 + number[0]);
}

}  // namespace

void ConnectionManager::Handle_CAPI_Msg() { static_cast<void>(HandleOneMessage()); }

bool ConnectionManager::HandleOneMessage() {
  // A message whose lengths point outside it was taken from CAPI but cannot be read, so it cannot
  // be answered either; any other error leaves nothing taken.
  const unsigned code = CapiGetMsg(g_CapiMessage, g_wApplId);
  if (code != 0) return code == kCapiIllegalMessage;
  const CapiMessage& message = g_CapiMessage;
  if (g_bIsdnVerbose) {
    Print(FormatText("\nGet CAPI message : %s.%s\n", Decode_Command(message.Command), Decode_Sub(message.Subcommand)));
  }
  if (message.Subcommand == kCapiConf) {
    if (message.Command == kCapiListen) flags.bListenConf = 1;
    if (message.Command == kCapiDataB3) flags.bDataB3Conf = 1;
    Handle_Confirmation(message);
  } else if (message.Subcommand == kCapiInd) {
    Handle_Indication(message);
  } else {
    Print("Error: Unknown subcommand in function Handle_CAPI_Msg\n");
  }
  return true;
}

void ConnectionManager::Handle_Confirmation(const CapiMessage& message) {
  const std::uint32_t address = message.Address;
  const bool ok = message.Info < kFirstFailureInfo;
  if (!ok && g_bIsdnVerbose) {
    Print(FormatText("Error: Info value 0x%x indicates error, function Handle_Confirmation\n", message.Info));
    Print(FormatText(" ..... %s .....\n", Decode_Info(message.Info)));
  }
  switch (message.Command) {
    case kCapiAlert:
    case kCapiListen:
    case kCapiInfo:
      if (!ok) Print(FormatText("Error: Info != 0 in %s in function Handle_Confirmation", ConfirmationName(message.Command)));
      return;
    case kCapiConnect: {
      // The request carried the connection ID as its number; only a call still waiting for its
      // confirmation takes one.
      const int id = SlotByNumber(message.Messagenumber);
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
    case kCapiDisconnect: {
      const int id = SlotByPlci(address);
      if (id < 0) {
        Print("Error: invalid PLCI in DISCONNECT_CONF in function Handle_Confirmation");
      } else if (ok) {
        SetState(id, D_DisconnectPending);
      }
      return;
    }
    case kCapiConnectB3: {
      const int id = SlotByPlci(address & 0xFFFF);
      if (id < 0) {
        Print("Error: invalid PLCI in CONNECT_B3_CONF in function Handle_Confirmation");
      } else if (ok) {
        slots_[id].dwNcci = address;
        SetState(id, B_ConnectPending);
      } else {
        Compose(kCapiDisconnect, kCapiReq, 0, slots_[id].dwPlci);
        static_cast<void>(Put());
      }
      return;
    }
    case kCapiDisconnectB3: {
      const int id = SlotByNcci(address);
      if (id < 0) {
        Print("Error: invalid NCCI in DISCONNECT_B3_CONF in function Handle_Confirmation");
      } else if (ok) {
        slots_[id].bActiveSide = 1;
        SetState(id, B_DisconnectPending);
      }
      return;
    }
    case kCapiDataB3: {
      const int id = SlotByNcci(address);
      if (id >= 0) OnDataConfirmed(id, message.DataHandle, message.Info);
      return;
    }
    default:
      if (ok) Print("Error: Confirmation not handled in function Handle_Confirmation");
      return;
  }
}

void ConnectionManager::Handle_Indication(const CapiMessage& message) {
  const std::uint32_t address = message.Address;
  // The responses that carry nothing but the indication's number and address.
  const auto respond = [&](std::uint8_t command) {
    Compose(command, kCapiResp, message.Messagenumber, address);
    static_cast<void>(Put());
  };
  switch (message.Command) {
    case kCapiConnect:
      HandleConnectIndication(message);
      return;
    case kCapiConnectActive: {
      respond(kCapiConnectActive);
      const int id = SlotByPlci(address);
      if (id < 0) return;
      SetState(id, D_Connected);
      if (slots_[id].bActiveSide == 1) {
        Compose(kCapiConnectB3, kCapiReq, 0, slots_[id].dwPlci);
        static_cast<void>(Put());
      }
      return;
    }
    case kCapiDisconnect: {
      respond(kCapiDisconnect);
      // Only the end of a call of ours tells the session that its line is gone.
      const int id = SlotByPlci(address);
      if (id < 0) return;
      SetState(id, Disconnected);
      FreeSlot(id);
      flags.bConnected = 0;
      flags.bLineDisconnected = 1;
      return;
    }
    case kCapiInfo:
      respond(kCapiInfo);
      return;
    case kCapiConnectB3: {
      const int id = SlotByPlci(address & 0xFFFF);
      if (id >= 0) slots_[id].dwNcci = address;
      Compose(kCapiConnectB3, kCapiResp, message.Messagenumber, address).Reject = 0;
      static_cast<void>(Put());
      if (id >= 0) SetState(id, B_ConnectPending);
      return;
    }
    case kCapiConnectB3Active: {
      const int id = SlotByNcci(address);
      if (id >= 0) slots_[id].bActiveSide = 0;
      respond(kCapiConnectB3Active);
      if (id < 0) return;
      SetState(id, Connected);
      flags.bConnected = 1;
      return;
    }
    case kCapiDisconnectB3: {
      const int id = SlotByNcci(address);
      if (id >= 0) slots_[id].dwNcci = kNoCapiAddress;
      respond(kCapiDisconnectB3);
      if (id < 0) return;
      SetState(id, D_Connected);
      if (g_bIsdnVerbose) {
        Print(FormatText("  Reason_B3 0x%04X: %s\n", message.Reason_B3, Decode_Info(message.Reason_B3)));
      }
      if (slots_[id].bActiveSide == 1) {
        Compose(kCapiDisconnect, kCapiReq, 0, slots_[id].dwPlci);
        static_cast<void>(Put());
      }
      return;
    }
    case kCapiDataB3:
      HandleDataIndication(message);
      return;
    default:
      Print("Error: Indication not handled in function Handle_Indication");
      return;
  }
}

void ConnectionManager::HandleConnectIndication(const CapiMessage& message) {
  // The programs only call out and listen for no service, so an offered call is never ours: it is
  // refused at once, before it can take a session entry that the session's own call needs.
  Print(FormatText("***** incoming call, caller: \"%s\", rejecting call... *****\n",
                   EscapeOutsideText(CallerDigits(message.CallingPartyNumber)).c_str()));
  Compose(kCapiConnect, kCapiResp, message.Messagenumber, message.Address).Reject = 2;
  static_cast<void>(Put());
}

void ConnectionManager::HandleDataIndication(const CapiMessage& message) {
  int respond_now = 1;
  const int id = SlotByNcci(message.Address);
  if (CapiDataLayoutRefused(message)) {
    Print("Error: DATA_B3_IND without Data64 in a 64-bit process, data block refused\n");
  }
  const std::uint8_t* data = CapiDataAddress(message);
  if (id >= 0 && message.DataLength != 0 && data != nullptr) {
    respond_now = 0;
    OnDataReceived(id, data, message.DataLength, message.DataHandle, respond_now);
  }
  if (respond_now != 0) {
    Compose(kCapiDataB3, kCapiResp, message.Messagenumber, message.Address).DataHandle = message.DataHandle;
    static_cast<void>(Put());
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
  if (g_bIsdnVerbose) ProtocolDataBlock(block);
  if (hooks_.dispatch_frame) hooks_.dispatch_frame();
  if (hooks_.packet_log) {
    // A password request's payload never reaches the log: its bytes read "**".
    std::vector<bool> masked(count, false);
    MaskPasswordRequests(block, masked);
    const auto text = [&](std::size_t i) { return masked[i] ? std::string("**") : FormatText("%02x", block[i]); };
    std::string line;
    if (variant_.isdn_packet_log_whole_block) {
      for (std::size_t i = 0; i < count; ++i) line += text(i);
    } else {
      for (std::size_t i = 0; i < std::min(count, kPacketLogShortBytes); ++i) line += text(i) + " ";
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
