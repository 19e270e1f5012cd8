// Messages the CAPI layer's tests share: the session's call to a ten-digit number as the
// connection manager fills it (controller 1, CIP value 2, no own number, the fixed subaddress,
// 64 kbit/s HDLC with transparent layers 2 and 3), and the composing of a record into its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "links/isdn/capi_message.h"

namespace isdn {

// The structs live as long as the object; the record points at them.
struct SessionConnectReq {
  std::vector<std::uint8_t> called = {0x0B, 0x80, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  std::vector<std::uint8_t> empty = {0x00};
  std::vector<std::uint8_t> subaddress = {0x05, 0x80, 0x50, 0x2A, 0x2A, 0x2A};
  CapiMessage record;

  SessionConnectReq() {
    CapiMessageHeader(record, 1, kCapiConnect, kCapiReq, 0, 1);
    record.CIPValue = 2;
    record.CalledPartyNumber = called.data();
    record.CallingPartyNumber = empty.data();
    record.CalledPartySubaddress = subaddress.data();
    record.B2protocol = 1;
  }
  SessionConnectReq(const SessionConnectReq&) = delete;
  SessionConnectReq& operator=(const SessionConnectReq&) = delete;
};

// The record's wire bytes (none when it cannot be composed).
[[nodiscard]] inline std::vector<std::uint8_t> Composed(CapiMessage& record) {
  std::vector<std::uint8_t> wire(kCapiMaxMessageLength);
  wire.resize(ComposeCapiMessage(record, wire));
  return wire;
}

}  // namespace isdn
