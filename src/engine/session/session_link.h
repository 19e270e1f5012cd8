// SessionLink: what the shared session steps (negotiation, block announcement, service end) need
// of a link. Each link supplies its own link-lost test, its send path (send buffer and flush) and
// its frame receiver; the steps are the same on every link.
#pragma once

#include <cstdint>
#include <span>

// What became of a frame handed to the link.
enum class FrameSend {
  kSent,    // every byte went
  kShort,   // the link took only a part of it (a USB packet that the library shortened): the
            // exchange got no whole frame, as if the line had lost it
  kFailed,  // nothing can go: the send buffer refused the frame, or the device is gone
};

class SessionLink {
 public:
  virtual ~SessionLink() = default;

  // True when the link is gone. Writes the link's own status line about it, where it has one.
  [[nodiscard]] virtual bool IsLinkLost() = 0;

  // Appends the frame to the send buffer and flushes it.
  [[nodiscard]] virtual FrameSend SendFrame(std::span<const std::uint8_t> frame) = 0;

  // Receives one frame into the frame window (64 bytes): its length, or -1 when none came.
  [[nodiscard]] virtual int ReceiveFrame(std::span<std::uint8_t> window) = 0;
};
