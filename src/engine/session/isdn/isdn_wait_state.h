// IsdnWaitState: what an ISDN session's steps, its waits and its frame dispatcher share: the
// connection manager (with the event flags and the receive block), the frame last sent (kept for
// resending), the values the dispatcher compares answers with, the exchange's version text, the
// queue of received frames that later steps read, and the counters of expired periods.
//
// One object per session, made by the session and handed to every step; the connection manager's
// dispatch_frame hook calls DispatchIsdnFrame on it.
//
// Threads: the session worker only, except user_abort, which the user interface sets.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/core/frames.h"
#include "engine/session/isdn/isdn_frame_queue.h"
#include "engine/session/isdn_settings.h"
#include "links/isdn/connection_manager.h"

// The largest frame a session sends: a DATA_PC (STX, service, type, block number, length, 1024
// data bytes, sum, ETX).
inline constexpr std::size_t kIsdnSendFrameSize = 1036;

struct IsdnWaitState {
  explicit IsdnWaitState(isdn::ConnectionManager& manager, const IsdnSettings& isdn_settings = g_IsdnSettings)
      : capi(manager), settings(isdn_settings) {}

  isdn::ConnectionManager& capi;
  const IsdnSettings& settings;
  // Set by the user interface when the user confirmed Quit: every turn of a wait then clears the
  // call. Null: no user to ask.
  const std::atomic<bool>* user_abort = nullptr;
  // Where the protocol-file texts go (empty: ProtocolPrintf) and the packet log's texts (empty:
  // none).
  std::function<void(std::string_view)> protocol;
  std::function<void(std::string_view)> packet_log;

  // The frame last sent and the connection it went on.
  std::array<std::uint8_t, kIsdnSendFrameSize> g_IsdnSendFrame{};
  std::uint16_t g_nIsdnSendLength = 0;
  int g_nIsdnConnId = -1;

  // What the answers must carry: the session's service code (its class of service frames), the
  // number of the DATA_PC last sent (most significant byte first), the id of the last
  // CHECKSUM_INF, the code of the last RESTART_REQ, and the address and size of the last
  // DATABASE_INF (its eight payload bytes), which its DATABASE_RES echoes.
  std::uint8_t service_code = SERVICE_DB_UPLOAD;
  std::array<std::uint8_t, 4> g_DataPcBlockNo{};
  std::uint8_t g_nExpectedChecksumId = 0;
  std::uint8_t g_nExpectedRestartCode = 0;
  std::array<std::uint8_t, 8> g_DatabaseInfEcho{};

  // The text of the last VERSION_INF.
  std::array<char, 256> g_szVersionText{};
  // Received DATABASE_RES frames and download blocks, whole.
  IsdnFrameQueue g_RecvQueue;

  // Expired periods of the whole session (shown as the retry count); blocks done since the last.
  int g_nIsdnRetryTotal = 0;
  int g_nDotCounter = 0;
  // The wait in progress: seconds of one period and the number of periods.
  int g_nIsdnWaitSeconds = 0;
  int g_nIsdnWaitRetries = 0;
};

// A text for the protocol file, through state.protocol when the session gave one.
void IsdnProtocolText(const IsdnWaitState& state, std::string_view text);
