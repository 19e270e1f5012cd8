// What the ISDN link tells the ISDN session: the event flags its wait loop watches and the block
// of bytes last received on the B channel. The connection manager raises the CAPI events
// (listen confirmed, data confirmed, B3 link up, line gone) and fills the receive block; the
// frame dispatcher raises the exchange's answers.
//
// Threads: the session worker writes and reads both (CAPI is polled on that thread).
#pragma once

#include <array>
#include <cstdint>

namespace isdn {

struct IsdnEventFlags {
  int bListenConf = 0;
  int bDataB3Conf = 0;
  int bConnected = 0;
  int bLineDisconnected = 0;
  int bNegoStart = 0;
  int bPasswordAck = 0;
  int bPasswordNack = 0;
  int bServiceAck = 0;
  int bServiceNack = 0;
  int bVersionInf = 0;
  int bDatabaseRes = 0;
  int bStartAck = 0;
  int bChecksumAck = 0;
  int bChecksumNack = 0;
  int bRestartAck = 0;
  int bDataAck = 0;
  int bDataNack = 0;
  int bDataArrived = 0;
  int bFlashUpAck = 0;
  int bPacketFail = 0;
};

// The largest data block the registration lets CAPI deliver.
inline constexpr std::size_t kIsdnMaxDataBlock = 2048;

// The last received block, a NUL behind its bytes so that text frames read as C strings.
struct IsdnRecvBlock {
  std::array<std::uint8_t, kIsdnMaxDataBlock + 1> data{};
  std::uint16_t length = 0;
};

}  // namespace isdn
