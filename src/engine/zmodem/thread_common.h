// What the send and receive threads share: the protocol text of each link, retry counting, the
// link-down test, and the header trace texts.
#pragma once

#include <string>
#include <string_view>

#include "engine/zmodem/zmodem_codec.h"

class CZmodem;

// The running program's text for the link and direction ("DB Uploading through SERIAL Port" and
// the like); empty for a link or direction without one.
[[nodiscard]] std::string_view ProtocolText(std::uint16_t link_code, bool sending);

// Counts a retry of the current wait and of the transfer, and shows them.
void CountRetry(CZmodem& transfer);

// True when the transfer must end now: the link is lost (result -3, "  Disconnected"), or the
// owner asked the thread to stop (the result stays as it is).
[[nodiscard]] bool LinkDownOrStopped(CZmodem& transfer);

// "%02x %02x %02x %02x" of the four header bytes.
[[nodiscard]] std::string HeaderBytesText(const ZmodemCodec::Header& header);
