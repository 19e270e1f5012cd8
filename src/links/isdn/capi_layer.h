// The CAPI message layer's operations: CAPI's own operations as the ISDN link calls them (with the
// protocol file's traces of errors and messages), and putting and fetching one message through the
// decoded record g_CapiMessage. Over isdn::Capi(), so tests run it on a scripted CAPI.
//
// Threads: the ISDN session's worker only. One wire buffer and one g_CapiMessage serve every call;
// ResetCapiLayer puts them, the protocol output and the trace flags back as at program start.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "links/isdn/capi_message.h"

namespace isdn {

// Returned for a record that cannot be composed (no parameter list, too long) and for a fetched
// message whose lengths do not fit it: CAPI's "illegal command or subcommand or message length".
inline constexpr unsigned kCapiIllegalMessage = 0x1102;

// The record into which every fetched message is decoded, and which the builders fill.
extern CapiMessage g_CapiMessage;

[[nodiscard]] bool CapiInstalled();
// The ApplID (0 when the registration failed, with CAPI's code in error).
[[nodiscard]] std::uint16_t CapiRegister(unsigned message_buffer_size, unsigned max_logical_connections,
                                         unsigned max_data_blocks, unsigned max_data_block_length, unsigned& error);
[[nodiscard]] unsigned CapiRelease(std::uint16_t appl_id);
// Puts a composed wire message; with g_bIsdnDetailTrace an error is logged, a message put dumped.
[[nodiscard]] unsigned CapiPutMessage(std::span<const std::uint8_t> message, std::uint16_t appl_id);
// Fetches the next message (its readable bytes: at most its total length, at most a receive
// block); kCapiNoMessage when none is waiting. With g_bIsdnDetailTrace an error other than
// kCapiNoMessage is logged and a message fetched dumped.
[[nodiscard]] unsigned CapiGetMessage(std::uint16_t appl_id, std::span<const std::uint8_t>& message);
// CAPI's major and minor version, then the manufacturer's.
[[nodiscard]] bool CapiGetVersion(std::array<std::uint8_t, 4>& version);
// A controller's profile (0: the general one); an error writes "CAPI_GET_PROFILE error \n".
[[nodiscard]] unsigned CapiGetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile);

// Composes the record into the wire buffer and puts it with the record's ApplID; with
// g_bIsdnVerbose "Put CAPI message" with the message's names comes first.
[[nodiscard]] unsigned CapiPutMsg(CapiMessage& message);
// Fetches one message and decodes it into the record. 0: the record holds it (a message without a
// parameter list holds only its header); kCapiIllegalMessage: the message did not fit its lengths
// and was dropped.
[[nodiscard]] unsigned CapiGetMsg(CapiMessage& message, std::uint16_t appl_id);

// The module's state as at program start: g_CapiMessage cleared, the protocol file closed, both
// trace flags off.
void ResetCapiLayer();

}  // namespace isdn
