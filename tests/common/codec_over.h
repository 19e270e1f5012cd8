// A ZMODEM codec put together over a link and a view of a test's choosing, with the protocol
// state, the display with the counters it publishes, and the stop flag it needs. Used on one thread only.
#pragma once

#include <atomic>
#include <utility>

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_display.h"
#include "engine/zmodem/zmodem_state.h"

template <class Link, class View>
struct CodecOver {
  template <class... LinkArgs>
  explicit CodecOver(LinkArgs&&... link_args) : link(std::forward<LinkArgs>(link_args)...) {}

  Link link;
  ZmodemState state;
  View view;
  TransferCounters counters;
  ZmodemDisplay display{view, state, &counters};
  std::atomic<bool> stop{false};
  ZmodemCodec codec{link, state, display, stop};
};
