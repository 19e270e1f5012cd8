#include "engine/zmodem/thread_common.h"

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/zmodem_link.h"
#include "logging/text_format.h"
#include "platform/program_variant.h"

std::string_view ProtocolText(std::uint16_t link_code, bool sending) {
  const platform::LinkTexts& texts =
      sending ? platform::Variant().sending_protocol : platform::Variant().receiving_protocol;
  switch (LinkOf(link_code)) {
    case LINK_SERIAL: return texts.serial;
    case LINK_TCP: return texts.tcp;
    case LINK_MODEM: return texts.modem;
    case LINK_USB: return texts.usb;
    case LINK_ISDN: return texts.isdn;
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
  if (transfer.StopRequested() || transfer.Link().CancelRequested()) return true;
  if (!transfer.Link().IsLinkDown()) return false;
  transfer.Display().ShowStatus("  Disconnected");
  transfer.SetResult(kTransferLinkLost);
  return true;
}

std::string HeaderBytesText(const ZmodemCodec::Header& header) {
  return FormatText("%02x %02x %02x %02x", header[0], header[1], header[2], header[3]);
}
