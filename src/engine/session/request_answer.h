// Request and answer: the shape of almost every negotiation, block and upgrade step. The PC sends
// a request and waits for the answer; a wait without the awaited frame sends the request again,
// and the third unanswered wait gives up (a request that went short on the link is one whose wait
// goes unanswered). Some answers come as ACK or NACK; a NACK ends the exchange at once. The
// link-lost test runs before every send and every wait. The upgrade steps differ in a few ways,
// each a field with the database steps' value as its default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/frames.h"

class SessionLink;

// How a waiting step recognises its answer: class, type and the least number of bytes received.
struct AwaitedFrame {
  std::uint8_t frame_class;
  std::uint8_t type;
  int least_length;
};

inline constexpr int kUnansweredWaitLimit = 3;

// A wait that drops frames of another kind drops at most this many; then it counts as unanswered,
// so an exchange that keeps sending other frames cannot hold a step for ever.
inline constexpr int kDroppedFramesPerWait = 8;

[[nodiscard]] bool IsAwaitedFrame(std::span<const std::uint8_t> window, int length, const AwaitedFrame& awaited);

struct RequestAnswer {
  MaintenanceFrame request;
  std::string_view sent_line;  // after each successful send
  AwaitedFrame ack;
  std::string_view ack_line;   // may be empty
  std::optional<AwaitedFrame> nack;
  std::string_view nack_line;
  std::string_view send_failed_line = {};  // when a send is refused; may be empty
  std::string_view no_answer_line = {};    // after the last unanswered wait; may be empty
  int attempts = kUnansweredWaitLimit;     // sends before an unanswered exchange gives up
  // Receives per wait: the serial and USB links of the upgrade tool receive once more when the
  // first receive brought fewer bytes than the answer's least length (a frame cut in two by the
  // line); an answer long enough but of another type ends the wait at once.
  int receives_per_wait = 1;
  bool tests_link = true;  // the link-lost test before every send and every wait
  // A frame that is neither the ACK nor the NACK (an answer left over from an earlier request, one
  // the exchange repeated, or one it sent unasked) is dropped with a trace line and the same wait
  // goes on receiving, so the step never sends its request again because of it and no later step
  // takes it for its own answer. Without it such a frame ends the wait unanswered.
  bool drops_other_frames = false;
};

enum class Answer { kAck, kNack, kNoAnswer, kSendFailed, kLinkLost };

struct AnswerFrame {
  Answer answer = Answer::kNoAnswer;
  int requests_sent = 0;  // how often the request went out
  std::array<std::uint8_t, kFrameWindow> window{};
  int length = 0;
};

// Sends the request and waits for its answer as described above. The frame that answered is
// returned with the outcome.
[[nodiscard]] AnswerFrame RequestAndAwait(SessionLink& link, const RequestAnswer& step);

// One wait without a request (the exchange's NEGO_START): true when the awaited frame came.
[[nodiscard]] bool AwaitOnce(SessionLink& link, const AwaitedFrame& awaited);
