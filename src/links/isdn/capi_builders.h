// The builders of the messages the connection manager sends in answer to CAPI: each fills the
// record it is given (the connection manager hands over g_CapiMessage itself, so the indication it
// held is gone afterwards), puts it and returns the put's code. Every parameter not taken stays
// empty or 0. Struct arguments are in wire form (null: empty) and may point into the indication
// being answered: the builders read them before anything else can replace that message.
//
// Threads: the ISDN session's worker only.
#pragma once

#include <cstdint>

#include "links/isdn/capi_message.h"

namespace isdn {

// The four members of AdditionalInfo, in their order.
struct CapiAdditionalInfo {
  CapiStruct BChannelinformation = nullptr;
  CapiStruct Keypadfacility = nullptr;
  CapiStruct Useruserdata = nullptr;
  CapiStruct Facilitydataarray = nullptr;
};

// The six members of BProtocol, in their order.
struct CapiBProtocol {
  std::uint16_t B1protocol = 0;
  std::uint16_t B2protocol = 0;
  std::uint16_t B3protocol = 0;
  CapiStruct B1configuration = nullptr;
  CapiStruct B2configuration = nullptr;
  CapiStruct B3configuration = nullptr;
};

[[nodiscard]] unsigned ALERT_REQ(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t plci,
                                 const CapiAdditionalInfo& additional_info);
[[nodiscard]] unsigned CONNECT_B3_REQ(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                      std::uint32_t plci, CapiStruct NCPI);
[[nodiscard]] unsigned DISCONNECT_REQ(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                      std::uint32_t plci, const CapiAdditionalInfo& additional_info);
[[nodiscard]] unsigned CONNECT_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                    std::uint32_t plci, std::uint16_t Reject, const CapiBProtocol& b_protocol,
                                    CapiStruct ConnectedNumber, CapiStruct ConnectedSubaddress, CapiStruct LLC,
                                    const CapiAdditionalInfo& additional_info);
[[nodiscard]] unsigned CONNECT_ACTIVE_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                           std::uint32_t plci);
[[nodiscard]] unsigned CONNECT_B3_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                       std::uint32_t ncci, std::uint16_t Reject, CapiStruct NCPI);
[[nodiscard]] unsigned CONNECT_B3_ACTIVE_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                              std::uint32_t ncci);
[[nodiscard]] unsigned DISCONNECT_B3_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                          std::uint32_t ncci);
[[nodiscard]] unsigned DISCONNECT_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                       std::uint32_t plci);
[[nodiscard]] unsigned INFO_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                 std::uint32_t address);
[[nodiscard]] unsigned DATA_B3_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                    std::uint32_t ncci, std::uint16_t DataHandle);

}  // namespace isdn
