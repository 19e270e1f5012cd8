// The CAPI wrappers, CapiPutMsg and CapiGetMsg.
#include "links/isdn/capi_layer.h"

#include <algorithm>

#include "links/isdn/capi_api.h"
#include "links/isdn/capi_protocol.h"
#include "links/isdn/capi_texts.h"

namespace isdn {

CapiMessage g_CapiMessage;

namespace {

// Every message is composed here before it is put; CAPI copies it at the put.
std::array<std::uint8_t, kCapiMaxMessageLength>& WireBuffer() {
  static std::array<std::uint8_t, kCapiMaxMessageLength> buffer{};
  return buffer;
}

}  // namespace

bool CapiInstalled() { return Capi().Installed(); }

std::uint16_t CapiRegister(unsigned message_buffer_size, unsigned max_logical_connections, unsigned max_data_blocks,
                           unsigned max_data_block_length, unsigned& error) {
  return Capi().Register(message_buffer_size, max_logical_connections, max_data_blocks, max_data_block_length, error);
}

unsigned CapiRelease(std::uint16_t appl_id) { return Capi().Release(appl_id); }

unsigned CapiPutMessage(std::span<const std::uint8_t> message, std::uint16_t appl_id) {
  const unsigned code = Capi().PutMessage(appl_id, message.data());
  if (g_bIsdnDetailTrace) {
    if (code != 0) ProtocolPrintf("CAPI_PUT_MESSAGE error 0x%04x\n", code);
    else DumpCapiMessage(message);
  }
  return code;
}

unsigned CapiGetMessage(std::uint16_t appl_id, std::span<const std::uint8_t>& message) {
  const std::uint8_t* fetched = nullptr;
  const unsigned code = Capi().GetMessage(appl_id, fetched);
  if (code != 0 || fetched == nullptr) {
    message = {};
    if (code != kCapiNoMessage && g_bIsdnDetailTrace) ProtocolPrintf("CAPI_GET_MESSAGE error 0x%04x\n", code);
    return code != 0 ? code : kCapiNoMessage;
  }
  // CAPI's message is as long as its header says; one longer than a receive block is not read
  // beyond the block (the decoder refuses it).
  message = {fetched, std::min<std::size_t>(CapiTotalLength(fetched), kCapiMaxMessageLength)};
  if (g_bIsdnDetailTrace) DumpCapiMessage(message);
  return 0;
}

bool CapiGetVersion(std::array<std::uint8_t, 4>& version) { return Capi().GetVersion(version); }

unsigned CapiGetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) {
  const unsigned code = Capi().GetProfile(controller, profile);
  if (code != 0) ProtocolPrintf("CAPI_GET_PROFILE error \n");
  return code;
}

unsigned CapiPutMsg(CapiMessage& message) {
  if (g_bIsdnVerbose) {
    ProtocolPrintf("\nPut CAPI message : %s.%s\n", Decode_Command(message.Command), Decode_Sub(message.Subcommand));
  }
  auto& wire = WireBuffer();
  const std::size_t length = ComposeCapiMessage(message, wire);
  if (length == 0) return kCapiIllegalMessage;
  return CapiPutMessage(std::span<const std::uint8_t>(wire.data(), length), message.ApplId);
}

unsigned CapiGetMsg(CapiMessage& message, std::uint16_t appl_id) {
  std::span<const std::uint8_t> wire;
  const unsigned code = CapiGetMessage(appl_id, wire);
  if (code != 0) return code;
  const CapiDecodeResult decoded = DecomposeCapiMessage(message, wire);
  if (decoded == CapiDecodeResult::kOk || decoded == CapiDecodeResult::kUnlisted) return 0;
  return kCapiIllegalMessage;
}

void ResetCapiLayer() {
  g_CapiMessage = CapiMessage{};
  WireBuffer().fill(0);
  ResetCapiProtocol();
}

}  // namespace isdn
