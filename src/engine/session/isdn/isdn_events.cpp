// The ISDN events' table and the programs' numbers for them.
#include "engine/session/isdn/isdn_events.h"

#include <array>
#include <cstddef>

namespace {

using A = IsdnAwait;
using E = IsdnEvent;
using T = IsdnWaitTiming;

// A frame whose answer never comes is sent again at each expired period of the answer's wait; a
// frame that CAPI does not confirm is not, CAPI still holds it.
constexpr std::array<IsdnEventRow, 24> kRows{{
    {E::kListenConf, A::kListenConf, T::kOthers, false},
    {E::kConnected, A::kConnected, T::kLineConnection, false},
    {E::kNegoStart, A::kFlag, T::kOneSecond, false},
    {E::kServiceReqSent, A::kSent, T::kOthers, false},
    {E::kVersionReqSent, A::kSent, T::kOthers, false},
    {E::kDatabaseInfSent, A::kSent, T::kOthers, false},
    {E::kStartReqSent, A::kSent, T::kOthers, false},
    {E::kChecksumInfSent, A::kSent, T::kOthers, false},
    {E::kRestartReqSent, A::kSent, T::kOthers, false},
    {E::kDataPcSent, A::kSent, T::kOthers, false},
    {E::kServiceAnswer, A::kAckOrNack, T::kNegotiation, true},
    {E::kVersionInf, A::kFlag, T::kNegotiation, true},
    {E::kDatabaseRes, A::kQueuedFrame, T::kNegotiation, true},
    {E::kStartAck, A::kFlag, T::kNegotiation, true},
    {E::kChecksumAnswer, A::kAckOrNack, T::kChecksum, true},
    {E::kRestartAck, A::kFlag, T::kOthers, true},
    {E::kDataAnswer, A::kAckOrNack, T::kDataTransfer, true},
    {E::kPasswordReqSent, A::kSent, T::kOthers, false},
    {E::kPasswordAnswer, A::kAckOrNack, T::kNegotiation, true},
    {E::kFlashUpReqSent, A::kNothing, T::kOthers, false},
    {E::kFlashUpAck, A::kFlag, T::kOthers, true},
    {E::kDataBlock, A::kQueuedFrame, T::kNegotiationShort, false},
    {E::kAckNackSent, A::kSent, T::kOthers, false},
    {E::kServiceEndSent, A::kSent, T::kOthers, false},
}};

}  // namespace

const IsdnEventRow& IsdnEventRowOf(IsdnEvent event) {
  for (const IsdnEventRow& row : kRows) {
    if (row.event == event) return row;
  }
  return kRows.front();  // unreachable: every enumerator has its row
}

IsdnWaitTimes IsdnWaitTimesOf(IsdnWaitTiming timing, const IsdnSettings& settings) {
  switch (timing) {
    case T::kOthers:
      return {settings.nWaitOthers, settings.nRetryOthers};
    case T::kNegotiation:
      return {settings.nWaitNegotiation, settings.nRetryNegotiation};
    case T::kChecksum:
      return {settings.nWaitChecksum, settings.nRetryChecksum};
    case T::kDataTransfer:
      return {settings.nWaitDataTransfer, settings.nRetryDataTransfer};
    case T::kLineConnection:
      return {settings.nWaitLineConnection, settings.nRetryLineConnection};
    case T::kOneSecond:
      return {1, 1};
    case T::kNegotiationShort:
      return {settings.nWaitNegotiation, settings.nRetryNegotiation - 1};
  }
  return {settings.nWaitOthers, settings.nRetryOthers};
}

std::optional<IsdnEvent> IsdnEventOfNumber(int number, const platform::ProgramVariant& variant) {
  if (number < 0 || static_cast<std::size_t>(number) >= variant.isdn_wait_events.size()) return std::nullopt;
  const int event = variant.isdn_wait_events[static_cast<std::size_t>(number)];
  if (event == platform::kNoIsdnEventNumber) return std::nullopt;
  return static_cast<IsdnEvent>(event);
}

int IsdnEventNumber(IsdnEvent event, const platform::ProgramVariant& variant) {
  for (std::size_t n = 0; n < variant.isdn_wait_events.size(); ++n) {
    if (variant.isdn_wait_events[n] == static_cast<int>(event)) return static_cast<int>(n);
  }
  return platform::kNoIsdnEventNumber;
}
