// ZMODEM's bytes, header types, frame ends and the codes the receive routines return besides
// data bytes and header types.
#pragma once

#include <cstdint>

namespace zm {

inline constexpr std::uint8_t ZPAD = '*';
inline constexpr std::uint8_t ZDLE = 0x18;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t DLE = 0x10;
inline constexpr std::uint8_t XON = 0x11;
inline constexpr std::uint8_t XOFF = 0x13;
inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF = 0x0A;

// Header format indicators.
inline constexpr std::uint8_t ZHEX = 'B';
inline constexpr std::uint8_t ZBIN = 'A';
inline constexpr std::uint8_t ZBIN32 = 'C';
inline constexpr std::uint8_t ZVHEX = 'b';
inline constexpr std::uint8_t ZVBIN = 'a';
inline constexpr std::uint8_t ZVBIN32 = 'c';

// Frame ends of data sub-packets.
inline constexpr std::uint8_t ZCRCE = 'h';
inline constexpr std::uint8_t ZCRCG = 'i';
inline constexpr std::uint8_t ZCRCQ = 'j';
inline constexpr std::uint8_t ZCRCW = 'k';
inline constexpr std::uint8_t ZRUB0 = 'l';  // escaped 0x7F
inline constexpr std::uint8_t ZRUB1 = 'm';  // escaped 0xFF

// Header types.
inline constexpr int ZRQINIT = 0;
inline constexpr int ZRINIT = 1;
inline constexpr int ZSINIT = 2;
inline constexpr int ZACK = 3;
inline constexpr int ZFILE = 4;
inline constexpr int ZSKIP = 5;
inline constexpr int ZNAK = 6;
inline constexpr int ZABORT = 7;
inline constexpr int ZFIN = 8;
inline constexpr int ZRPOS = 9;
inline constexpr int ZDATA = 10;
inline constexpr int ZEOF = 11;

// ZRINIT flags (ZF0).
inline constexpr std::uint8_t CANFDX = 0x01;
inline constexpr std::uint8_t CANOVIO = 0x02;
inline constexpr std::uint8_t CANFC32 = 0x20;
inline constexpr std::uint8_t ESCCTL = 0x40;

// Codes besides bytes and header types.
inline constexpr int kTimeout = -1;
inline constexpr int kGotCan = 280;      // five CAN bytes in a row
inline constexpr int kGotFrameEnd = 256; // + the frame-end byte: 360 to 363
inline constexpr int kGotCrce = kGotFrameEnd + ZCRCE;
inline constexpr int kGotCrcg = kGotFrameEnd + ZCRCG;
inline constexpr int kGotCrcq = kGotFrameEnd + ZCRCQ;
inline constexpr int kGotCrcw = kGotFrameEnd + ZCRCW;
inline constexpr int kCancelled = 'A';   // data sub-packet: the sender cancelled
inline constexpr int kCrcError = 'C';
inline constexpr int kBadEscape = 'G';   // data sub-packet: an escape that is no frame end
inline constexpr int kDataTimeout = 'T';
inline constexpr int kWriteFailed = '@';
inline constexpr int kNothing = 0;       // no sub-packet taken
inline constexpr int kEndOfData = -99;   // the block's last sub-packet and ZEOF have gone out

// Sub-packets carry at most this many data bytes.
inline constexpr int kMaxSubPacket = 1024;

[[nodiscard]] inline bool IsFrameEnd(int code) { return code >= kGotCrce && code <= kGotCrcw; }

}  // namespace zm
