// The events an ISDN session waits for, one per step of its exchange with the exchange: a CAPI
// confirmation that a frame went out, an answer frame, the call coming up. Each has its waiting
// time and count of periods (from the ISDN settings), whether an expired period sends the last
// frame again, and the arrival flags that end it.
//
// The events are named here by dbferry's numbers; each program calls them by its own numbers
// (ProgramVariant::isdn_wait_events), which IsdnEventOfNumber translates.
//
// Threads: constant data, any thread.
#pragma once

#include <optional>

#include "engine/session/isdn_settings.h"
#include "platform/program_variant.h"

enum class IsdnEvent : int {
  kListenConf = 0,
  kConnected = 1,
  kNegoStart = 2,
  kServiceReqSent = 3,
  kVersionReqSent = 4,
  kDatabaseInfSent = 5,
  kStartReqSent = 6,
  kChecksumInfSent = 7,
  kRestartReqSent = 8,
  kDataPcSent = 9,
  kServiceAnswer = 10,  // SERVICE_ACK or SERVICE_NACK
  kVersionInf = 11,
  kDatabaseRes = 12,
  kStartAck = 13,
  kChecksumAnswer = 14,  // CHECKSUM_ACK or CHECKSUM_NACK
  kRestartAck = 15,
  kDataAnswer = 16,  // DATA_ACK or DATA_NACK
  kPasswordReqSent = 18,
  kPasswordAnswer = 19,  // PASSWORD_ACK or PASSWORD_NACK
  kFlashUpReqSent = 20,
  kFlashUpAck = 21,
  kDataBlock = 22,  // a block of the download
  kAckNackSent = 23,
  kServiceEndSent = 24,
};

// Which pair of the ISDN settings times a wait.
enum class IsdnWaitTiming {
  kOthers,
  kNegotiation,
  kChecksum,
  kDataTransfer,
  kLineConnection,
  kOneSecond,         // one period of one second
  kNegotiationShort,  // the negotiation's waiting time, one period less than its count
};

// What ends a wait.
enum class IsdnAwait {
  kListenConf,
  kConnected,
  kSent,         // the DATA_B3_CONF of the frame just sent
  kFlag,         // one answer's flag
  kAckOrNack,    // the ACK flag, or its NACK flag
  kQueuedFrame,  // a frame of the kind awaited at the head of the receive queue
  kNothing,      // never pending: the wait ends after one look at CAPI
};

struct IsdnEventRow {
  IsdnEvent event;
  IsdnAwait await;
  IsdnWaitTiming timing;
  bool resends;  // an expired period sends the last frame again
};

[[nodiscard]] const IsdnEventRow& IsdnEventRowOf(IsdnEvent event);

// The waiting time of one period in seconds and the number of periods.
struct IsdnWaitTimes {
  int seconds = 0;
  int periods = 0;
};
[[nodiscard]] IsdnWaitTimes IsdnWaitTimesOf(IsdnWaitTiming timing, const IsdnSettings& settings);

// The event a program calls by number; nothing for a number the program does not use.
[[nodiscard]] std::optional<IsdnEvent> IsdnEventOfNumber(int number,
                                                         const platform::ProgramVariant& variant = platform::Variant());
// The program's number of an event; kNoIsdnEventNumber when the program has no such event.
[[nodiscard]] int IsdnEventNumber(IsdnEvent event, const platform::ProgramVariant& variant = platform::Variant());
