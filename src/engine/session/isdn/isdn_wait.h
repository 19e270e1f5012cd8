// The ISDN sessions' one way of sending a frame and waiting for what it brings. A step sends its
// frame with SendIsdnFrame and then waits, first for CAPI's confirmation, then for the answer.
// The wait polls CAPI through the connection manager (the dispatcher runs inside that poll),
// sleeping in CAPI between messages, so a waiting session costs no processor time and still sees
// a frame the moment CAPI holds it. Each wait lasts at most its number of periods; when a period
// expires (or the exchange reports a damaged frame with PACKET_FAIL) an answer's wait sends the
// last frame again.
//
// Answers are never lost to the order of events: the flags of a frame's answer are cleared when
// the frame is sent, not when its wait begins, so an answer that comes while the step still waits
// for CAPI's confirmation counts. Queued answers are taken from the receive queue only when they
// are the awaited kind (a DATABASE_RES that echoes the block announced, a download's data block):
// anything older in front of them, such as a late answer to a frame sent twice, is dropped.
//
// Threads: the session worker only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/session/isdn/isdn_events.h"
#include "engine/session/isdn/isdn_wait_state.h"

// Results of WaitIsdnEvent.
inline constexpr int kIsdnEventArrived = 0;
inline constexpr int kIsdnAckArrived = 2;
inline constexpr int kIsdnNackArrived = 3;
inline constexpr int ERROR_TIMEOUT_RESP = 21;  // every period expired
inline constexpr int kIsdnLineLost = 26;

// The status name the progress dialog shows, and its retry count.
void SetStatusName(std::string_view name);
void SetRetryCount(int count);

// Sends bytes (at most kIsdnSendFrameSize) on state.g_nIsdnConnId with data handle 1 and keeps
// them as the frame to resend. answer: the event that awaits the frame's answer (nothing when no
// answer is awaited); its flags are cleared before the frame goes out, and for a DATABASE_INF and
// a DATA_PC the values their answers must echo are taken from the frame. 0 when CAPI took the
// request, else its code.
[[nodiscard]] unsigned SendIsdnFrame(IsdnWaitState& state, std::span<const std::uint8_t> bytes,
                                     std::optional<IsdnEvent> answer);

// Prepares a wait: clears what the event awaits where that is not an answer (whose flags
// SendIsdnFrame cleared), sets the waiting time and periods, clears PACKET_FAIL. The line-lost
// flag is cleared too, except when the call is already gone and the event needs one: a line lost
// between two waits still ends the next with kIsdnLineLost.
void ArmIsdnEvent(IsdnWaitState& state, IsdnEvent event);

// True while the event has not arrived (and, but for LISTEN_CONF, the line is up). For a queued
// answer this drops the queue's older frames that are not the awaited kind.
[[nodiscard]] bool IsIsdnEventPending(IsdnWaitState& state, IsdnEvent event);

// Waits for the event: kIsdnEventArrived, kIsdnAckArrived or kIsdnNackArrived (the two forms of
// an answer), ERROR_TIMEOUT_RESP or kIsdnLineLost.
[[nodiscard]] int WaitIsdnEvent(IsdnWaitState& state, IsdnEvent event);
