#include "engine/zmodem/thread_common.h"

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/zmodem_link.h"
#include "logging/text_format.h"

std::string_view ProtocolText(std::uint16_t link_code, bool sending) {
  switch (LinkOf(link_code)) {
    case LINK_SERIAL: return sending ? "DB Uploading through SERIAL Port" : "DB downloading through SERIAL Port";
    case LINK_TCP: return sending ? "DB Uploading through LAN" : "DB downloading through LAN";
    case LINK_MODEM: return sending ? "DB Uploading through MODEM" : "DB downloading through MODEM";
    case LINK_USB: return sending ? "DB Uploading through USB" : "DB downloading through USB";
    case LINK_ISDN: return sending ? "DB Uploading through ISDN" : "DB downloading through ISDN";
    default: return {};
  }
}

void CountRetry(CZmodem& transfer) {
  ZmodemState& state = transfer.State();
  ++state.nTotalRetries;
  ++state.nWaitRetries;
  transfer.Display().ShowRetries(state.nWaitRetries, state.nTotalRetries);
}

bool LinkDownOrStopped(CZmodem& transfer) {
  if (transfer.StopRequested()) return true;
  if (!transfer.Link().IsLinkDown()) return false;
  transfer.Display().ShowStatus("  Disconnected");
  transfer.SetResult(kTransferLinkLost);
  return true;
}

std::string HeaderBytesText(const ZmodemCodec::Header& header) {
  return FormatText("%02x %02x %02x %02x", header[0], header[1], header[2], header[3]);
}
