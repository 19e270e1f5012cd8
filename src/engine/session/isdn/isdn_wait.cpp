// The wait loop, the arming of a wait and the sending of a frame that a wait may send again.
#include "engine/session/isdn/isdn_wait.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/session/session_state.h"
#include "links/isdn/capi_api.h"
#include "logging/status_lines.h"
#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;
using Flags = isdn::IsdnEventFlags;

// After this much of a period without the answer, the status name says that the session waits.
constexpr platform::Millis kAwaitingReplyAfter{2000};
// How often a sleeping wait looks at the user's Quit (real time).
constexpr std::chrono::milliseconds kAbortLook{50};

// The flags of an answer, ACK form first; the second is null for a one-form answer.
struct AnswerFlags {
  int Flags::*ack = nullptr;
  int Flags::*nack = nullptr;
};

AnswerFlags AnswerFlagsOf(IsdnEvent event) {
  switch (event) {
    case IsdnEvent::kNegoStart:
      return {&Flags::bNegoStart};
    case IsdnEvent::kServiceAnswer:
      return {&Flags::bServiceAck, &Flags::bServiceNack};
    case IsdnEvent::kVersionInf:
      return {&Flags::bVersionInf};
    case IsdnEvent::kDatabaseRes:
      return {&Flags::bDatabaseRes};
    case IsdnEvent::kStartAck:
      return {&Flags::bStartAck};
    case IsdnEvent::kChecksumAnswer:
      return {&Flags::bChecksumAck, &Flags::bChecksumNack};
    case IsdnEvent::kRestartAck:
      return {&Flags::bRestartAck};
    case IsdnEvent::kDataAnswer:
      return {&Flags::bDataAck, &Flags::bDataNack};
    case IsdnEvent::kPasswordAnswer:
      return {&Flags::bPasswordAck, &Flags::bPasswordNack};
    case IsdnEvent::kFlashUpAck:
      return {&Flags::bFlashUpAck};
    case IsdnEvent::kDataBlock:
      return {&Flags::bDataArrived};
    default:
      return {};
  }
}

// What the two forms of an answer write when they end a wait.
std::string_view AnswerText(IsdnEvent event, bool ack) {
  switch (event) {
    case IsdnEvent::kServiceAnswer:
      return ack ? "Received SERVICE_ACK\n" : "Received SERVICE_NACK\n";
    case IsdnEvent::kChecksumAnswer:
      return ack ? "Received CHECKSUM_ACK\n" : "Received CHECKSUM_NACK\n";
    case IsdnEvent::kDataAnswer:
      return ack ? "Received DATA_ACK\n" : "Received DATA_NACK\n";
    default:
      return ack ? "Received PASSWORD_ACK\n" : "Received PASSWORD_NACK\n";
  }
}

bool CallGone(const isdn::ConnectionManager& capi) {
  return capi.g_nConnectionID[0] == -1 && capi.g_nConnectionID[1] == -1;
}

// Whether a queued frame is what the event awaits: the DATABASE_RES that echoes the block last
// announced, or a data block of the session's service.
bool IsAwaitedFrame(const IsdnWaitState& state, IsdnEvent event, const std::vector<std::uint8_t>& frame) {
  if (event == IsdnEvent::kDatabaseRes) {
    constexpr std::size_t kDatabaseResLength = 13;
    return frame.size() == kDatabaseResLength && frame[1] == CLASS_CONTROL && frame[2] == DATABASE_RES &&
           std::equal(state.g_DatabaseInfEcho.begin(), state.g_DatabaseInfEcho.end(), frame.begin() + 4);
  }
  return frame.size() >= 3 && frame[1] == state.service_code && frame[2] == DATA_PC;
}

// Drops the frames in front of the awaited one; true when it heads the queue.
bool AwaitedFrameQueued(IsdnWaitState& state, IsdnEvent event) {
  while (const std::vector<std::uint8_t>* front = state.g_RecvQueue.Front()) {
    if (IsAwaitedFrame(state, event, *front)) return true;
    IsdnProtocolText(state, "Warn : an earlier frame was dropped from the receive queue\n");
    state.g_RecvQueue.Pop();
  }
  return false;
}

std::chrono::milliseconds CeilMillis(std::chrono::nanoseconds real) {
  return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(real));
}

}  // namespace

void SetStatusName(std::string_view name) { g_strStatusName.Set(std::string(name)); }

void SetRetryCount(int count) { g_nRetryCount.store(count); }

unsigned SendIsdnFrame(IsdnWaitState& state, std::span<const std::uint8_t> bytes, std::optional<IsdnEvent> answer) {
  const std::size_t length = std::min(bytes.size(), state.g_IsdnSendFrame.size());
  std::memcpy(state.g_IsdnSendFrame.data(), bytes.data(), length);
  state.g_nIsdnSendLength = static_cast<std::uint16_t>(length);
  if (answer) {
    const AnswerFlags flags = AnswerFlagsOf(*answer);
    if (flags.ack != nullptr) state.capi.flags.*flags.ack = 0;
    if (flags.nack != nullptr) state.capi.flags.*flags.nack = 0;
    if (*answer == IsdnEvent::kDatabaseRes && length >= 12) {
      std::copy_n(bytes.begin() + 4, state.g_DatabaseInfEcho.size(), state.g_DatabaseInfEcho.begin());
    }
    if (*answer == IsdnEvent::kDataAnswer && length >= 7) {
      std::copy_n(bytes.begin() + 3, state.g_DataPcBlockNo.size(), state.g_DataPcBlockNo.begin());
    }
  }
  return state.capi.SendData_h(state.g_nIsdnConnId, state.g_IsdnSendFrame.data(), state.g_nIsdnSendLength, 1);
}

void ArmIsdnEvent(IsdnWaitState& state, IsdnEvent event) {
  const IsdnEventRow& row = IsdnEventRowOf(event);
  Flags& flags = state.capi.flags;
  switch (row.await) {
    case IsdnAwait::kListenConf:
      flags.bListenConf = 0;
      break;
    case IsdnAwait::kConnected:
      // NEGO_START follows the call's coming up: one from an earlier call is not this call's.
      flags.bConnected = 0;
      flags.bNegoStart = 0;
      break;
    case IsdnAwait::kSent:
    case IsdnAwait::kNothing:
      flags.bDataB3Conf = 0;
      break;
    default:
      break;  // an answer: cleared when its frame was sent
  }
  const IsdnWaitTimes times = IsdnWaitTimesOf(row.timing, state.settings);
  state.g_nIsdnWaitSeconds = times.seconds;
  state.g_nIsdnWaitRetries = times.periods;
  flags.bPacketFail = 0;
  const bool needs_call = row.await != IsdnAwait::kListenConf && row.await != IsdnAwait::kConnected;
  flags.bLineDisconnected = needs_call && CallGone(state.capi) ? 1 : 0;
}

bool IsIsdnEventPending(IsdnWaitState& state, IsdnEvent event) {
  const Flags& flags = state.capi.flags;
  const IsdnEventRow& row = IsdnEventRowOf(event);
  const bool line_up = flags.bLineDisconnected == 0;
  switch (row.await) {
    case IsdnAwait::kListenConf:
      return flags.bListenConf == 0;
    case IsdnAwait::kNothing:
      return false;
    case IsdnAwait::kConnected:
      return flags.bConnected == 0 && line_up;
    case IsdnAwait::kSent:
      return flags.bDataB3Conf == 0 && line_up;
    case IsdnAwait::kQueuedFrame:
      return line_up && !AwaitedFrameQueued(state, event);
    case IsdnAwait::kFlag:
    case IsdnAwait::kAckOrNack: {
      const AnswerFlags answer = AnswerFlagsOf(event);
      if (flags.*answer.ack != 0) return false;
      return (answer.nack == nullptr || flags.*answer.nack == 0) && line_up;
    }
  }
  return false;
}

int WaitIsdnEvent(IsdnWaitState& state, IsdnEvent event) {
  ArmIsdnEvent(state, event);
  const IsdnEventRow& row = IsdnEventRowOf(event);
  Flags& flags = state.capi.flags;
  const platform::Millis period_length{static_cast<long>(state.g_nIsdnWaitSeconds) * 1000};
  platform::Deadline period(period_length);
  platform::Deadline awaiting(kAwaitingReplyAfter);
  bool awaiting_shown = false;
  int periods = 0;
  for (;;) {
    const bool aborting = state.user_abort != nullptr && state.user_abort->load();
    if (aborting) state.capi.DisconnectAll(state.settings.nWaitLineDisconnection, state.settings.nRetryLineDisconnection);
    state.capi.Handle_CAPI_Msg();
    // An answer that came in this turn counts even when the period ran out in the same turn.
    if (!IsIsdnEventPending(state, event)) break;
    if (!awaiting_shown && awaiting.Expired()) {
      SetStatusName("AWAITING_REPLY");
      awaiting_shown = true;
    }
    if (period.Expired() || flags.bPacketFail != 0) {
      SetStatusName(flags.bPacketFail != 0 ? "PACKET_FAIL" : "RETRYING");
      if (event != IsdnEvent::kNegoStart) {
        AddStatusLine("   -- No good ! Try again ..");
        state.g_nDotCounter = 0;
        SetRetryCount(++state.g_nIsdnRetryTotal);
        awaiting_shown = false;
      }
      if (++periods >= state.g_nIsdnWaitRetries) {
        IsdnProtocolText(state, "\nERROR : Retry count overflow\n");
        return ERROR_TIMEOUT_RESP;
      }
      if (row.resends) {
        IsdnProtocolText(state, "\n");
        IsdnProtocolText(state, "ERROR : Waiting time has expired\n");
        IsdnProtocolText(state, "ERROR : Resend Packet\n");
        static_cast<void>(state.capi.SendData_h(state.g_nIsdnConnId, state.g_IsdnSendFrame.data(),
                                                state.g_nIsdnSendLength, static_cast<std::uint16_t>(periods + 1)));
      }
      flags.bPacketFail = 0;
      period = platform::Deadline(period_length);
      awaiting = platform::Deadline(kAwaitingReplyAfter);
      continue;
    }
    // Sleep in CAPI until a message comes, the period ends or the status name is due.
    auto sleep = period.RemainingReal();
    if (!awaiting_shown) sleep = std::min(sleep, awaiting.RemainingReal());
    if (state.user_abort != nullptr) sleep = std::min<std::chrono::nanoseconds>(sleep, kAbortLook);
    const auto timeout = CeilMillis(sleep);
    if (timeout > 0ms) static_cast<void>(isdn::Capi().WaitForMessage(state.capi.g_wApplId, timeout));
  }
  if (flags.bLineDisconnected != 0) {
    IsdnProtocolText(state, "\nERROR : Abnormal line disconnection\n");
    return kIsdnLineLost;
  }
  if (row.await == IsdnAwait::kAckOrNack) {
    const bool ack = flags.*AnswerFlagsOf(event).ack != 0;
    IsdnProtocolText(state, AnswerText(event, ack));
    return ack ? kIsdnAckArrived : kIsdnNackArrived;
  }
  return kIsdnEventArrived;
}
