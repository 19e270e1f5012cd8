#include "engine/session/request_answer.h"

#include "engine/session/session_link.h"
#include "logging/status_lines.h"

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
    // so that a request the exchange did take is never asked twice.
    if (sent == FrameSend::kSent) write(step.sent_line);
    if (lost()) {
      reply.answer = Answer::kLinkLost;
      return reply;
    }
    reply.length = link.ReceiveFrame(reply.window);
    for (int receives = 1; receives < step.receives_per_wait && reply.length < step.ack.least_length; ++receives) {
      reply.length = link.ReceiveFrame(reply.window);
    }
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
