// SocketRequest: the record that travels with one request to the socket thread. The requester
// makes it, posts it and waits on its two events; the socket thread signals exactly one of them
// when it has served the request. Both sides hold it through a std::shared_ptr, so an answer that
// comes after the requester gave up (an unreachable address, a send that outlived the wait)
// signals events that are still there, and whichever side lets go last frees it.
//
// Threads: the requester and the socket thread; the events are thread-safe.
#pragma once

#include "platform/clock.h"
#include "platform/event.h"

struct SocketRequest {
  explicit SocketRequest(unsigned request_message, platform::Millis requester_wait)
      : message(request_message), requester_gives_up(requester_wait) {}

  const unsigned message;
  platform::Event done{platform::Event::Mode::kAutoReset};
  platform::Event failed{platform::Event::Mode::kAutoReset};
  // When the requester stops waiting: a send is not retried past it, since nobody would take the
  // answer and every later request would queue behind the retries.
  const platform::Deadline requester_gives_up;
};
