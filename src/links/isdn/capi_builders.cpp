// The message builders: header, parameters, put.
#include "links/isdn/capi_builders.h"

#include "links/isdn/capi_layer.h"

namespace isdn {

namespace {

void SetAdditionalInfo(CapiMessage& m, const CapiAdditionalInfo& info) {
  m.BChannelinformation = info.BChannelinformation;
  m.Keypadfacility = info.Keypadfacility;
  m.Useruserdata = info.Useruserdata;
  m.Facilitydataarray = info.Facilitydataarray;
}

// A response or request that carries nothing beyond its address.
unsigned PutBare(CapiMessage& m, std::uint16_t appl_id, std::uint8_t command, std::uint8_t subcommand,
                 std::uint16_t number, std::uint32_t address) {
  CapiMessageHeader(m, appl_id, command, subcommand, number, address);
  return CapiPutMsg(m);
}

}  // namespace

unsigned ALERT_REQ(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t plci,
                   const CapiAdditionalInfo& additional_info) {
  const CapiAdditionalInfo info = additional_info;  // may point into the record's message
  CapiMessageHeader(message, appl_id, kCapiAlert, kCapiReq, number, plci);
  SetAdditionalInfo(message, info);
  return CapiPutMsg(message);
}

unsigned CONNECT_B3_REQ(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t plci,
                        CapiStruct NCPI) {
  CapiMessageHeader(message, appl_id, kCapiConnectB3, kCapiReq, number, plci);
  message.NCPI = NCPI;
  return CapiPutMsg(message);
}

unsigned DISCONNECT_REQ(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t plci,
                        const CapiAdditionalInfo& additional_info) {
  const CapiAdditionalInfo info = additional_info;
  CapiMessageHeader(message, appl_id, kCapiDisconnect, kCapiReq, number, plci);
  SetAdditionalInfo(message, info);
  return CapiPutMsg(message);
}

unsigned CONNECT_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t plci,
                      std::uint16_t Reject, const CapiBProtocol& b_protocol, CapiStruct ConnectedNumber,
                      CapiStruct ConnectedSubaddress, CapiStruct LLC, const CapiAdditionalInfo& additional_info) {
  const CapiBProtocol b = b_protocol;
  const CapiAdditionalInfo info = additional_info;
  CapiMessageHeader(message, appl_id, kCapiConnect, kCapiResp, number, plci);
  message.Reject = Reject;
  message.B1protocol = b.B1protocol;
  message.B2protocol = b.B2protocol;
  message.B3protocol = b.B3protocol;
  message.B1configuration = b.B1configuration;
  message.B2configuration = b.B2configuration;
  message.B3configuration = b.B3configuration;
  message.ConnectedNumber = ConnectedNumber;
  message.ConnectedSubaddress = ConnectedSubaddress;
  message.LLC = LLC;
  SetAdditionalInfo(message, info);
  return CapiPutMsg(message);
}

unsigned CONNECT_ACTIVE_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t plci) {
  return PutBare(message, appl_id, kCapiConnectActive, kCapiResp, number, plci);
}

unsigned CONNECT_B3_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t ncci,
                         std::uint16_t Reject, CapiStruct NCPI) {
  CapiMessageHeader(message, appl_id, kCapiConnectB3, kCapiResp, number, ncci);
  message.Reject = Reject;
  message.NCPI = NCPI;
  return CapiPutMsg(message);
}

unsigned CONNECT_B3_ACTIVE_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number,
                                std::uint32_t ncci) {
  return PutBare(message, appl_id, kCapiConnectB3Active, kCapiResp, number, ncci);
}

unsigned DISCONNECT_B3_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t ncci) {
  return PutBare(message, appl_id, kCapiDisconnectB3, kCapiResp, number, ncci);
}

unsigned DISCONNECT_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t plci) {
  return PutBare(message, appl_id, kCapiDisconnect, kCapiResp, number, plci);
}

unsigned INFO_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t address) {
  return PutBare(message, appl_id, kCapiInfo, kCapiResp, number, address);
}

unsigned DATA_B3_RESP(CapiMessage& message, std::uint16_t appl_id, std::uint16_t number, std::uint32_t ncci,
                      std::uint16_t DataHandle) {
  CapiMessageHeader(message, appl_id, kCapiDataB3, kCapiResp, number, ncci);
  message.DataHandle = DataHandle;
  return CapiPutMsg(message);
}

}  // namespace isdn
