#include "engine/session/request_answer.h"

#include <algorithm>

#include "engine/core/frame_dump.h"
#include "engine/session/session_link.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"

namespace {

bool IsAnswerOf(const AnswerFrame& reply, const RequestAnswer& step) {
  return IsAwaitedFrame(reply.window, reply.length, step.ack) ||
         (step.nack && IsAwaitedFrame(reply.window, reply.length, *step.nack));
}

// One wait for the answer: receives until the ACK or the NACK came, or the wait gives up. A
// receive that brought less than the answer's least length (a frame the line cut in two) is
// followed by another while the step's receives per wait allow; a frame of another kind is dropped
// (and traced) where the step drops such frames, else it ends the wait.
void AwaitAnswer(SessionLink& link, const RequestAnswer& step, AnswerFrame& reply) {
  int receives = 0;
  int dropped = 0;
  while (true) {
    reply.length = link.ReceiveFrame(reply.window);
    if (IsAnswerOf(reply, step)) return;
    if (step.drops_other_frames && reply.length > 0 && dropped < kDroppedFramesPerWait) {
      ++dropped;
      const auto frame = std::span<const std::uint8_t>(reply.window).first(
          static_cast<std::size_t>(std::min(reply.length, static_cast<int>(reply.window.size()))));
      WriteTrace(FormatFrameDump(FormatText("Not the awaited answer, dropped[%d]:", reply.length), frame));
      continue;
    }
    if (++receives >= step.receives_per_wait || reply.length >= step.ack.least_length) return;
  }
}

}  // namespace

bool IsAwaitedFrame(std::span<const std::uint8_t> window, int length, const AwaitedFrame& awaited) {
  return length >= awaited.least_length && length <= static_cast<int>(window.size()) &&
         IsFrameOfType(window.first(static_cast<std::size_t>(length)), awaited.frame_class, awaited.type);
}

AnswerFrame RequestAndAwait(SessionLink& link, const RequestAnswer& step) {
  AnswerFrame reply;
  const auto lost = [&] { return step.tests_link && link.IsLinkLost(); };
  const auto write = [](std::string_view line) {
    if (!line.empty()) AddStatusLine(line);
  };
  int unanswered = 0;
  while (true) {
    if (lost()) {
      reply.answer = Answer::kLinkLost;
      return reply;
    }
    const FrameSend sent = link.SendFrame(step.request.Bytes());
    if (sent == FrameSend::kFailed) {
      write(step.send_failed_line);
      reply.answer = Answer::kSendFailed;
      return reply;
    }
    // A request that went short never reached the exchange whole: its wait goes unanswered and the
    // next try sends the whole frame again, as after a frame the line lost. The wait still runs,
    // so that a request the exchange did take is never asked twice. Such a request counts as
    // sent: the exchange may have acted on it.
    ++reply.requests_sent;
    if (sent == FrameSend::kSent) write(step.sent_line);
    if (lost()) {
      reply.answer = Answer::kLinkLost;
      return reply;
    }
    AwaitAnswer(link, step, reply);
    if (IsAwaitedFrame(reply.window, reply.length, step.ack)) {
      write(step.ack_line);
      reply.answer = Answer::kAck;
      return reply;
    }
    if (step.nack && IsAwaitedFrame(reply.window, reply.length, *step.nack)) {
      write(step.nack_line);
      reply.answer = Answer::kNack;
      return reply;
    }
    if (++unanswered >= step.attempts) {
      write(step.no_answer_line);
      reply.answer = Answer::kNoAnswer;
      return reply;
    }
  }
}

bool AwaitOnce(SessionLink& link, const AwaitedFrame& awaited) {
  std::array<std::uint8_t, kFrameWindow> window{};
  const int length = link.ReceiveFrame(window);
  return IsAwaitedFrame(window, length, awaited);
}
