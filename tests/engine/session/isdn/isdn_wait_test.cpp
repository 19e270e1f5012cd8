// The wait loop over a scripted CAPI: answers in every order CAPI may deliver them, periods that
// expire and resend, PACKET_FAIL, a lost line, the user's Quit, the receive queue's stale frames,
// and that a waiting session sleeps instead of spinning.
#include "engine/session/isdn/isdn_wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "engine/session/session_state.h"
#include "isdn_wait_fixture.h"
#include "logging/status_lines.h"

namespace isdn_test {
namespace isdn_wait_test {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Protocol time runs this much faster: a five-second period takes 100 ms.
constexpr double kSpeedUp = 50;

const Bytes kServiceReq{0x02, 0x10, 0x11, 0x01, SERVICE_DB_UPLOAD, 0x03};
const Bytes kServiceAck{0x02, 0x10, 0x12, 0x01, SERVICE_DB_UPLOAD, 0x03};
const Bytes kServiceNack{0x02, 0x10, 0x13, 0x01, SERVICE_DB_UPLOAD, 0x03};
const Bytes kPacketFail{0x02, 0xEE, 0x10, 0x03};

class StatusLines : public StatusLineListener {
 public:
  void PostTraceLine(int, std::string_view text) override { lines.emplace_back(text); }
  [[nodiscard]] int Count(std::string_view text) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  std::vector<std::string> lines;
};

class IsdnWaitTest : public IsdnWaitFixture {
 protected:
  IsdnWaitTest() {
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetStatusLineListener(&status);
    g_nRetryCount.store(0);
    CallUp();
  }
  ~IsdnWaitTest() override { SetStatusLineListener(nullptr); }

  // A request step: send, wait for CAPI, wait for the answer.
  int Request(const Bytes& frame, IsdnEvent sent_event, IsdnEvent answer) {
    EXPECT_EQ(SendIsdnFrame(*state, frame, answer), 0U);
    const int sent_result = WaitIsdnEvent(*state, sent_event);
    if (sent_result != kIsdnEventArrived) return 100 + sent_result;
    return WaitIsdnEvent(*state, answer);
  }

  std::vector<std::uint16_t> Handles() const {
    std::vector<std::uint16_t> handles;
    for (const Sent& s : sent) handles.push_back(s.handle);
    return handles;
  }

  StatusLines status;
};

TEST_F(IsdnWaitTest, AnAnswerDeliveredBeforeCapisConfirmationCounts) {
  // CAPI hands over the exchange's answer before the confirmation of the request: the answer is
  // seen while the step still waits for the confirmation, and must not be lost when the answer's
  // own wait begins.
  on_send = [this](const Sent&) {
    QueueBlock(kServiceAck);
    QueueConfirmation();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), kIsdnAckArrived);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms);  // no period expired
  EXPECT_EQ(sent.size(), 1U);
  EXPECT_EQ(protocol, "Received SERVICE_ACK\n");
  EXPECT_EQ(packet_log, "SERVICE_ACK   : 02 10 12 01 12 03 \n");
}

TEST_F(IsdnWaitTest, AnAnswerFromBeforeTheRequestDoesNotCount) {
  QueueBlock(kServiceAck);
  manager->Handle_CAPI_Msg();
  ASSERT_EQ(manager->flags.bServiceAck, 1);
  settings.nRetryNegotiation = 1;
  EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), ERROR_TIMEOUT_RESP);
}

TEST_F(IsdnWaitTest, TheTwoFormsOfAnAnswer) {
  struct Case {
    Bytes answer;
    int result;
    const char* text;
  };
  const Case cases[] = {{kServiceAck, kIsdnAckArrived, "Received SERVICE_ACK\n"},
                        {kServiceNack, kIsdnNackArrived, "Received SERVICE_NACK\n"}};
  for (const Case& c : cases) {
    protocol.clear();
    on_send = [&](const Sent&) {
      QueueConfirmation();
      QueueBlock(c.answer);
    };
    EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), c.result);
    EXPECT_EQ(protocol, c.text);
  }
}

TEST_F(IsdnWaitTest, AnUnansweredRequestIsResentOnEachExpiredPeriodThenGivesUp) {
  settings.nRetryNegotiation = 3;
  settings.nWaitNegotiation = 5;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), ERROR_TIMEOUT_RESP);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 290ms);  // three periods of 5 s at a fiftieth
  EXPECT_EQ(Handles(), (std::vector<std::uint16_t>{1, 2, 3}));
  for (const Sent& s : sent) EXPECT_EQ(s.block, kServiceReq);
  EXPECT_EQ(status.Count("   -- No good ! Try again .."), 3);
  EXPECT_EQ(g_nRetryCount.load(), 3);
  EXPECT_EQ(state->g_nIsdnRetryTotal, 3);
  const std::string resend = "\nERROR : Waiting time has expired\nERROR : Resend Packet\n";
  EXPECT_EQ(protocol, resend + resend + "\nERROR : Retry count overflow\n");
  EXPECT_EQ(g_strStatusName.Get(), "RETRYING");
}

TEST_F(IsdnWaitTest, PeriodsOfAWaitFollowItsRetryCount) {
  // A retry count of 0 ends the wait after one period, as 1 does.
  const std::pair<int, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}};
  for (const auto& [retries, sendings] : cases) {
    SCOPED_TRACE(retries);
    sent.clear();
    settings.nRetryNegotiation = retries;
    settings.nWaitNegotiation = 1;
    EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), ERROR_TIMEOUT_RESP);
    EXPECT_EQ(sent.size(), sendings);
  }
}

TEST_F(IsdnWaitTest, NegoStartIsAwaitedOneSecondWithoutResendOrRetryCount) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kNegoStart), ERROR_TIMEOUT_RESP);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(status.Count("   -- No good ! Try again .."), 0);
  EXPECT_EQ(g_nRetryCount.load(), 0);

  // NEGO_START that came with the call's coming up, before its wait, counts.
  QueueBlock({0x02, 0x10, 0x10, 0x03});
  manager->Handle_CAPI_Msg();
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kNegoStart), kIsdnEventArrived);
}

TEST_F(IsdnWaitTest, PacketFailResendsAtOnceWhileAwaitingAnAnswer) {
  settings.nWaitNegotiation = 5;  // 100 ms
  settings.nRetryNegotiation = 3;
  on_send = [this](const Sent& s) {
    QueueConfirmation(s.handle);
    if (s.handle == 1) QueueBlock(kPacketFail);
    if (s.handle == 2) QueueBlock(kServiceAck);
  };
  EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), kIsdnAckArrived);
  EXPECT_EQ(Handles(), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(g_nRetryCount.load(), 1);
  EXPECT_EQ(status.Count("   -- No good ! Try again .."), 1);
  EXPECT_EQ(g_strStatusName.Get(), "PACKET_FAIL");
}

TEST_F(IsdnWaitTest, PacketFailWhileAwaitingCapiOnlyStartsANewPeriod) {
  on_send = [this](const Sent&) {
    QueueBlock(kPacketFail);
    QueueConfirmation();
  };
  EXPECT_EQ(SendIsdnFrame(*state, kServiceReq, IsdnEvent::kServiceAnswer), 0U);
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kServiceReqSent), kIsdnEventArrived);
  EXPECT_EQ(sent.size(), 1U);
  EXPECT_EQ(g_nRetryCount.load(), 1);
}

TEST_F(IsdnWaitTest, ALostLineEndsTheWait) {
  on_send = [this](const Sent&) {
    QueueConfirmation();
    QueueLineLoss();
  };
  EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), kIsdnLineLost);
  EXPECT_EQ(protocol, "\nERROR : Abnormal line disconnection\n");
  // The line stays lost for the next wait, which ends at its first turn.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kVersionInf), kIsdnLineLost);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms);
}

TEST_F(IsdnWaitTest, TheUsersQuitClearsTheCallAndEndsTheWait) {
  on_send = nullptr;
  NetworkConfirmsClearing();
  std::atomic<bool> quit{true};
  state->user_abort = &quit;
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kVersionInf), kIsdnLineLost);
  EXPECT_EQ(manager->g_nConnectionID[0], -1);
}

TEST_F(IsdnWaitTest, AWaitSleepsInCapiInsteadOfSpinning) {
  settings.nWaitNegotiation = 5;  // 100 ms
  settings.nRetryNegotiation = 1;
  EXPECT_EQ(Request(kServiceReq, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer), ERROR_TIMEOUT_RESP);
  // A spinning loop looks at CAPI millions of times in 100 ms; a sleeping one a few times.
  EXPECT_LT(capi.get_calls, 50);
  EXPECT_GE(capi.waits, 1);
}

TEST_F(IsdnWaitTest, AQueuedAnswerIsTheOneThatEchoesTheRequestOlderOnesAreDropped) {
  // DATABASE_INF for address 0x00010000, size 0x2801; the exchange's late answer to an earlier
  // block still waits in the queue.
  const Bytes request{0x02, 0x10, 0x21, 0x08, 0, 1, 0, 0, 0, 0, 0x28, 0x01};
  const Bytes stale{0x02, 0x10, 0x22, 0x08, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0x03};
  const Bytes answer{0x02, 0x10, 0x22, 0x08, 0, 1, 0, 0, 0, 0, 0x28, 0x01, 0x03};
  QueueBlock(stale);
  manager->Handle_CAPI_Msg();
  on_send = [&](const Sent&) {
    QueueConfirmation();
    QueueBlock(stale);
    QueueBlock(answer);
  };
  EXPECT_EQ(Request(request, IsdnEvent::kDatabaseInfSent, IsdnEvent::kDatabaseRes), kIsdnEventArrived);
  ASSERT_EQ(state->g_RecvQueue.Frames(), 1U);
  EXPECT_EQ(*state->g_RecvQueue.Front(), answer);
  EXPECT_THAT(protocol, HasSubstr("Warn : an earlier frame was dropped from the receive queue\n"));
}

TEST_F(IsdnWaitTest, ADownloadBlockThatCameBeforeItsWaitCounts) {
  state->service_code = SERVICE_DB_DOWNLOAD;
  Bytes block(1036, 0);
  block[0] = STX;
  block[1] = SERVICE_DB_DOWNLOAD;
  block[2] = DATA_PC;
  block[1035] = ETX;
  const Bytes nack{0x02, SERVICE_DB_DOWNLOAD, 0x17, 0x04, 0, 0, 0, 0};
  on_send = [&](const Sent&) {
    QueueBlock(block);
    QueueConfirmation();
  };
  EXPECT_EQ(SendIsdnFrame(*state, nack, IsdnEvent::kDataBlock), 0U);
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kAckNackSent), kIsdnEventArrived);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kDataBlock), kIsdnEventArrived);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_EQ(state->g_RecvQueue.Frames(), 1U);
}

TEST_F(IsdnWaitTest, FlashUpSentEndsAfterOneLook) {
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kFlashUpReqSent), kIsdnEventArrived);
  EXPECT_EQ(capi.get_calls, 1);
}

TEST(IsdnEventNumbers, EachProgramCallsTheEventsByItsOwnNumbers) {
  struct Case {
    const platform::ProgramVariant* variant;
    int number;
    std::optional<IsdnEvent> event;
  };
  const Case cases[] = {
      {&platform::kDbferryVariant, 13, IsdnEvent::kStartAck},
      {&platform::kDbferryVariant, 17, std::nullopt},
      {&platform::kDbferryVariant, 24, IsdnEvent::kServiceEndSent},
      {&platform::kSwliftVariant, 5, IsdnEvent::kStartReqSent},
      {&platform::kSwliftVariant, 11, IsdnEvent::kStartAck},
      {&platform::kSwliftVariant, 15, std::nullopt},
      {&platform::kSwliftVariant, 19, IsdnEvent::kFlashUpAck},
      {&platform::kSwliftVariant, 20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(IsdnEventOfNumber(c.number, *c.variant), c.event);
    if (c.event) {
      EXPECT_EQ(IsdnEventNumber(*c.event, *c.variant), c.number);
    }
  }
  EXPECT_EQ(IsdnEventNumber(IsdnEvent::kDatabaseRes, platform::kSwliftVariant), platform::kNoIsdnEventNumber);
}

}  // namespace isdn_wait_test
}  // namespace isdn_test
