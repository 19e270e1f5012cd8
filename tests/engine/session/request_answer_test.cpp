// Request and answer over a fake session link: the answer recognised by class, type and least
// length, a NACK ending the exchange at once, a wait without the awaited frame sending the request
// again up to the third wait, a short send counted as unanswered, and a refused send or a lost link
// ending it at once. And the service end, which has no answer but goes again when it went short.
#include "engine/session/request_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/session/db_block_steps.h"
#include "fake_links.h"

namespace request_answer_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;
using ::testing::IsEmpty;
using fakes::Bytes;
using Frames = std::vector<std::optional<Bytes>>;

// The answers as the exchange sends them, and the least frames a waiting step accepts.
const Bytes kServiceAck{0x02, 0x10, 0x12, 0x01, 0x5A, 0x03};
const Bytes kServiceNack{0x02, 0x10, 0x13, 0x01, 0x00, 0x03};
const Bytes kPasswordAck{0x02, 0x10, 0x19, 0x03};
const Bytes kPasswordNack{0x02, 0x10, 0x20, 0x03};
const Bytes kNegoStart{0x02, 0x10, 0x10, 0x03};
constexpr AwaitedFrame kAwaitServiceAck{CLASS_CONTROL, SERVICE_ACK, 6};
constexpr AwaitedFrame kAwaitServiceNack{CLASS_CONTROL, SERVICE_NACK, 6};
constexpr AwaitedFrame kAwaitPasswordAck{CLASS_CONTROL, PASSWORD_ACK, 4};
constexpr AwaitedFrame kAwaitPasswordNack{CLASS_CONTROL, PASSWORD_NACK, 4};
constexpr AwaitedFrame kAwaitDatabaseRes{CLASS_CONTROL, DATABASE_RES, 13};
constexpr AwaitedFrame kAwaitNegoStart{CLASS_CONTROL, NEGO_START, 4};

// SERVICE_REQ for a database upload, as it goes on the line.
const Bytes kServiceReqUpload{0x02, 0x10, 0x11, 0x01, 0x12, 0x03};

constexpr char kServiceSent[] = "..Up/down Service is being requested";
constexpr char kServiceAcked[] = " : Up/down Service was confirmed";
constexpr char kServiceNacked[] = " : Service-confirming fail!";

RequestAnswer ServiceStep() {
  return {BuildServiceReq(SERVICE_DB_UPLOAD), kServiceSent, kAwaitServiceAck, kServiceAcked, kAwaitServiceNack,
          kServiceNacked};
}

RequestAnswer PasswordStep() {
  return {BuildPasswordReq(AdminPassword{'7', 'H', '3', 'k'}), "..Password is being confirmed", kAwaitPasswordAck,
          " : Password was confirmed", kAwaitPasswordNack, " : Password-confirming fail!"};
}

class RequestAnswerTest : public ::testing::Test {
 protected:
  fakes::ScopedLineCapture capture_;
  fakes::FakeSessionLink link_;
};

TEST_F(RequestAnswerTest, AckOnTheFirstWaitReturnsTheFrameThatAnswered) {
  link_.ScriptFrames({kServiceAck});

  const AnswerFrame reply = RequestAndAwait(link_, ServiceStep());

  EXPECT_EQ(reply.answer, Answer::kAck);
  ASSERT_EQ(reply.length, 6);
  EXPECT_TRUE(std::equal(kServiceAck.begin(), kServiceAck.end(), reply.window.begin()));
  EXPECT_THAT(link_.sent_frames, ElementsAre(kServiceReqUpload));
  EXPECT_THAT(link_.events, ElementsAre("lost?", "send", "lost?", "receive"));
  EXPECT_THAT(capture_.Lines(), ElementsAre(kServiceSent, kServiceAcked));
}

TEST_F(RequestAnswerTest, NackEndsTheExchangeAtOnce) {
  link_.ScriptFrames({kServiceNack, kServiceAck});

  EXPECT_EQ(RequestAndAwait(link_, ServiceStep()).answer, Answer::kNack);

  EXPECT_EQ(link_.Count("send"), 1);
  EXPECT_EQ(link_.Count("receive"), 1);
  EXPECT_THAT(capture_.Lines(), ElementsAre(kServiceSent, kServiceNacked));
}

TEST_F(RequestAnswerTest, PasswordAnswersAreAcceptedAtFourBytes) {
  {
    SCOPED_TRACE("ACK");
    link_.ScriptFrames({kPasswordAck});
    EXPECT_EQ(RequestAndAwait(link_, PasswordStep()).answer, Answer::kAck);
    EXPECT_THAT(capture_.Lines(), ElementsAre("..Password is being confirmed", " : Password was confirmed"));
  }
  {
    SCOPED_TRACE("NACK");
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    link.ScriptFrames({kPasswordNack});
    EXPECT_EQ(RequestAndAwait(link, PasswordStep()).answer, Answer::kNack);
    EXPECT_EQ(link.Count("send"), 1);
    EXPECT_THAT(capture.Lines(), ElementsAre("..Password is being confirmed", " : Password-confirming fail!"));
  }
}

TEST_F(RequestAnswerTest, WaitWithoutTheAwaitedFrameSendsTheRequestAgain) {
  struct Case {
    const char* name;
    std::optional<Bytes> first;
    bool step_knows_nack;
  };
  const std::vector<Case> cases = {
      {"nothing received", std::nullopt, true},
      {"another type of the class", Bytes{0x02, 0x10, 0x17, 0x01, 0x00, 0x03}, true},
      {"the type in another class", Bytes{0x02, 0x12, 0x12, 0x01, 0x00, 0x03}, true},
      {"SERVICE_ACK of four bytes", Bytes{0x02, 0x10, 0x12, 0x03}, true},
      {"SERVICE_ACK of five bytes", Bytes{0x02, 0x10, 0x12, 0x00, 0x03}, true},
      {"SERVICE_NACK of five bytes", Bytes{0x02, 0x10, 0x13, 0x00, 0x03}, true},
      {"a NACK the step does not know", kServiceNack, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    link.ScriptFrames({c.first, kServiceAck});
    RequestAnswer step = ServiceStep();
    if (!c.step_knows_nack) step.nack.reset();

    EXPECT_EQ(RequestAndAwait(link, step).answer, Answer::kAck);

    EXPECT_THAT(link.sent_frames, ElementsAre(kServiceReqUpload, kServiceReqUpload));
    EXPECT_THAT(capture.Lines(), ElementsAre(kServiceSent, kServiceSent, kServiceAcked));
  }
}

TEST_F(RequestAnswerTest, ThirdUnansweredWaitGivesUp) {
  struct Case {
    int unanswered_before_ack;
    Answer answer;
    int sends;
  };
  const std::vector<Case> cases = {
      {0, Answer::kAck, 1}, {1, Answer::kAck, 2}, {2, Answer::kAck, 3}, {3, Answer::kNoAnswer, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unanswered_before_ack);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    Frames frames(static_cast<std::size_t>(c.unanswered_before_ack), std::nullopt);
    frames.push_back(kServiceAck);
    link.ScriptFrames(frames);

    EXPECT_EQ(RequestAndAwait(link, ServiceStep()).answer, c.answer);

    EXPECT_EQ(link.Count("receive"), c.sends);
    EXPECT_THAT(link.sent_frames, ::testing::SizeIs(c.sends));
    EXPECT_THAT(link.sent_frames, Each(kServiceReqUpload));
    std::vector<std::string> lines(static_cast<std::size_t>(c.sends), kServiceSent);
    if (c.answer == Answer::kAck) lines.push_back(kServiceAcked);
    EXPECT_THAT(capture.Lines(), ElementsAreArray(lines));
  }
}

// The service step over a link whose sends and receives follow a script: its answer, the link's
// calls and the status lines.
struct StepRun {
  Answer answer;
  std::vector<std::string> events;
  std::vector<std::string> lines;
};

StepRun RunServiceStep(const std::vector<FrameSend>& sends, const Frames& frames) {
  fakes::ScopedLineCapture capture;
  fakes::FakeSessionLink link;
  link.ScriptSends(sends);
  link.ScriptFrames(frames);
  const Answer answer = RequestAndAwait(link, ServiceStep()).answer;
  return {answer, link.events, capture.Lines()};
}

TEST_F(RequestAnswerTest, RefusedSendEndsTheExchange) {
  struct Case {
    const char* name;
    std::vector<FrameSend> sends;
    std::vector<std::string> events;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"first send", {FrameSend::kFailed}, {"lost?", "send failed"}, {}},
      {"send after an unanswered wait", {FrameSend::kSent, FrameSend::kFailed},
       {"lost?", "send", "lost?", "receive", "lost?", "send failed"}, {kServiceSent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StepRun run = RunServiceStep(c.sends, {std::nullopt, kServiceAck});
    EXPECT_EQ(run.answer, Answer::kSendFailed);
    EXPECT_THAT(run.events, ElementsAreArray(c.events));
    EXPECT_THAT(run.lines, ElementsAreArray(c.lines));
  }
}

// A request that went short is one the exchange did not get: its wait runs (an answer that comes
// all the same is taken, so nothing is asked twice), and the next try sends the whole frame again.
TEST_F(RequestAnswerTest, ShortSendIsAnUnansweredRequestThatIsSentAgain) {
  struct Case {
    const char* name;
    std::vector<FrameSend> sends;
    Frames frames;
    Answer answer;
    std::vector<std::string> events;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"short, then whole and answered", {FrameSend::kShort}, {std::nullopt, kServiceAck}, Answer::kAck,
       {"lost?", "send short", "lost?", "receive", "lost?", "send", "lost?", "receive"}, {kServiceSent, kServiceAcked}},
      {"short but answered all the same", {FrameSend::kShort}, {kServiceAck}, Answer::kAck,
       {"lost?", "send short", "lost?", "receive"}, {kServiceAcked}},
      {"short every time", {FrameSend::kShort, FrameSend::kShort, FrameSend::kShort}, {}, Answer::kNoAnswer,
       {"lost?", "send short", "lost?", "receive", "lost?", "send short", "lost?", "receive", "lost?", "send short",
        "lost?", "receive"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StepRun run = RunServiceStep(c.sends, c.frames);
    EXPECT_EQ(run.answer, c.answer);
    EXPECT_THAT(run.events, ElementsAreArray(c.events));
    EXPECT_THAT(run.lines, ElementsAreArray(c.lines));
  }
}

// The service end has no answer to wait for: one that went short goes again at once, as often as
// a request would be sent.
TEST(ServiceEndTest, AShortServiceEndIsSentAgainWhole) {
  struct Case {
    const char* name;
    std::vector<FrameSend> sends;
    int sends_made;
  };
  const Case cases[] = {
      {"whole", {FrameSend::kSent}, 1},
      {"short once", {FrameSend::kShort, FrameSend::kSent}, 2},
      {"short every time", {FrameSend::kShort, FrameSend::kShort, FrameSend::kShort, FrameSend::kShort}, 3},
      {"refused", {FrameSend::kFailed, FrameSend::kSent}, 1},
  };
  const Bytes service_end{0x02, 0xFF, 0x10, 0x02, SERVICE_DB_UPLOAD, 0x01, 0x03};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeSessionLink link;
    link.ScriptSends(c.sends);
    FinishService(link, SERVICE_DB_UPLOAD, true);
    EXPECT_EQ(static_cast<int>(link.events.size()), c.sends_made);
    const std::size_t taken = c.sends.front() == FrameSend::kFailed ? 0 : static_cast<std::size_t>(c.sends_made);
    EXPECT_THAT(link.sent_frames, ElementsAreArray(std::vector<Bytes>(taken, service_end)));
  }
}

TEST_F(RequestAnswerTest, LostLinkBeforeASendOrAWaitEndsTheExchange) {
  struct Case {
    const char* name;
    int lost_from;
    std::vector<std::string> events;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"before the first send", 1, {"lost?"}, {}},
      {"before the first wait", 2, {"lost?", "send", "lost?"}, {kServiceSent}},
      {"before the second send", 3, {"lost?", "send", "lost?", "receive", "lost?"}, {kServiceSent}},
      {"before the second wait", 4, {"lost?", "send", "lost?", "receive", "lost?", "send", "lost?"},
       {kServiceSent, kServiceSent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    link.LostFrom(c.lost_from);
    link.ScriptFrames({std::nullopt, kServiceAck});

    EXPECT_EQ(RequestAndAwait(link, ServiceStep()).answer, Answer::kLinkLost);

    EXPECT_THAT(link.events, ElementsAreArray(c.events));
    EXPECT_THAT(capture.Lines(), ElementsAreArray(c.lines));
  }
}

TEST_F(RequestAnswerTest, StepWithoutAnAnswerLineWritesOnlyItsSentLines) {
  // The version step reports the version text itself once it has it.
  const RequestAnswer version{BuildVersionReq(), "..Version is being requested", {CLASS_CONTROL, VERSION_INF, 6}, "",
                              std::nullopt, ""};
  const Bytes version_inf{0x02, 0x10, 0x15, 0x04, 'Q', 'T', '3', '0', 0x03};
  link_.ScriptFrames({std::nullopt, version_inf});

  const AnswerFrame reply = RequestAndAwait(link_, version);

  EXPECT_EQ(reply.answer, Answer::kAck);
  EXPECT_EQ(reply.length, 9);
  EXPECT_THAT(link_.sent_frames, ElementsAre(Bytes{0x02, 0x10, 0x14, 0x03}, Bytes{0x02, 0x10, 0x14, 0x03}));
  EXPECT_THAT(capture_.Lines(), ElementsAre("..Version is being requested", "..Version is being requested"));
}

TEST(IsAwaitedFrameTest, AcceptsTheAwaitedClassAndTypeFromTheLeastLengthOn) {
  struct Case {
    const char* name;
    Bytes frame;
    int length;  // what the receive returned
    AwaitedFrame awaited;
    bool accepted;
  };
  const Bytes database_res{0x02, 0x10, 0x22, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x03};
  const std::vector<Case> cases = {
      {"PASSWORD_ACK at 4 bytes", kPasswordAck, 4, kAwaitPasswordAck, true},
      {"NEGO_START at 4 bytes", kNegoStart, 4, kAwaitNegoStart, true},
      {"SERVICE_ACK at 6 bytes", kServiceAck, 6, kAwaitServiceAck, true},
      {"SERVICE_ACK with a longer payload", {0x02, 0x10, 0x12, 0x02, 0x00, 0x00, 0x03}, 7, kAwaitServiceAck, true},
      {"SERVICE_ACK at 5 bytes", {0x02, 0x10, 0x12, 0x00, 0x03}, 5, kAwaitServiceAck, false},
      {"DATABASE_RES at 13 bytes", database_res, 13, kAwaitDatabaseRes, true},
      {"DATABASE_RES at 12 bytes", {0x02, 0x10, 0x22, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x03}, 12, kAwaitDatabaseRes, false},
      {"no frame", kServiceAck, -1, kAwaitServiceAck, false},
      {"longer than the frame window", kServiceAck, 65, kAwaitServiceAck, false},
      {"another type", kServiceNack, 6, kAwaitServiceAck, false},
      {"another class", {0x02, 0x13, 0x12, 0x01, 0x00, 0x03}, 6, kAwaitServiceAck, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kFrameWindow> window{};
    std::copy(c.frame.begin(), c.frame.end(), window.begin());
    EXPECT_EQ(IsAwaitedFrame(window, c.length, c.awaited), c.accepted);
  }
}

TEST(AwaitOnceTest, WaitsOnceWithoutSendingAnything) {
  struct Case {
    const char* name;
    std::optional<Bytes> frame;
    bool received;
  };
  const std::vector<Case> cases = {
      {"NEGO_START", kNegoStart, true},
      {"nothing", std::nullopt, false},
      {"another frame", kPasswordAck, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeSessionLink link;
    link.ScriptFrames({c.frame, kNegoStart});

    EXPECT_EQ(AwaitOnce(link, kAwaitNegoStart), c.received);

    EXPECT_THAT(link.events, ElementsAre("receive"));
    EXPECT_THAT(link.sent_frames, IsEmpty());
  }
}

}  // namespace request_answer_test
