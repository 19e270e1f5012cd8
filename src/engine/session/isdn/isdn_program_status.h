// The ISDN database session's program states and result codes.
//
// The session is event driven: every step sends one frame and waits in the CAPI poll for the
// exchange's answer, and the next state is chosen by the step itself (the block announcement goes
// on to a data phase or to the service end). Its states are kept as this table; the protocol file
// names each state as the session enters it.
//
// Threads: constant data, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace isdn_session {

// g_nProgramStatus values of the database session. 4, 6, 7 and 8 only name states of the upgrade.
enum IsdnProgramStatus : int {
  kStatusBeginning = 0,
  kStatusConnecting = 1,
  kStatusNegotiating = 2,
  kStatusDbInformation = 3,
  kStatusBootChecksum = 4,
  kStatusFirstFile = 5,
  kStatusTotalChecksum = 6,
  kStatusRestart = 7,
  kStatusFlashUp = 8,
  kStatusServiceTerminate = 9,
  kStatusExit = 10,
  kStatusEnd = 11,
};

inline constexpr std::array<std::string_view, 11> kProgramStatusNames{
    "Beginning",      "Connecting", "Negotiating", "DB Information", "BootChecksum",
    "FirstFile",      "TotalChecksum", "Restart",  "FlashUp",        "Terminate_ServiceTerminate",
    "Exit",
};

// The name of a state, or nothing for a value outside the table.
[[nodiscard]] std::string_view ProgramStatusName(int status);

// The protocol file's line for a state the session enters.
[[nodiscard]] std::string ProgramStatusLine(int status);

// The session's results (the session result the worker stores); 0 is success.
enum IsdnResult : int {
  kIsdnOk = 0,
  kIsdnRefused = 1,             // a refused check; no message box follows
  kIsdnNoCapi = 4,
  kIsdnRegisterFailed = 6,
  kIsdnProtocolFileFailed = 7,
  kIsdnDbFileOpenFailed = 8,
  kIsdnPacketLogFailed = 10,
  kIsdnListenFailed = 11,
  kIsdnNoFreeChannel = 12,
  kIsdnNoAnswer = 14,           // PASSWORD_REQ or SERVICE_REQ unanswered
  kIsdnServiceNack = 15,
  kIsdnPasswordNack = 16,
  kIsdnBlockFailed = 20,        // a DATA_PC block after three retransmissions
  kIsdnCapiTimeout = 22,        // CAPI did not take a frame; a download's repeated time-outs
  kIsdnNotConnected = 23,
  kIsdnNoInformation = 24,      // no VERSION_INF, DATABASE_RES or START_ACK
  kIsdnInvalidStatus = 25,
  kIsdnLineLostConnecting = 27,
  kIsdnLineLostNegotiating = 28,  // also a DATABASE_RES that does not echo the block
  kIsdnLineLostInData = 31,
};

// The wait's results that the steps turn into their own codes.
inline constexpr int kWaitArrived = 0;
inline constexpr int kWaitAck = 2;
inline constexpr int kWaitNack = 3;
inline constexpr int kWaitTimeout = 21;  // ERROR_TIMEOUT_RESP
inline constexpr int kWaitLineLost = 26;

// The session's service: 0x12 upload, 0x13 download ("UpDown Select" exactly 1).
[[nodiscard]] std::uint8_t IsdnServiceCode(int up_down_select);

}  // namespace isdn_session
