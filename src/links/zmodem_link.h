// ZmodemLink: the link under a ZMODEM transfer, as the protocol routines use it. Each link's
// object family supplies its own back-end (the serial line's serves the serial cable and the modem
// call) and hands it to the transfer in the request. Only the transfer thread calls it, except
// ClearTx and Write of the cancel sequence, which run after that thread has ended, and IsCallDown,
// which any thread may ask.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

class ZmodemLink {
 public:
  virtual ~ZmodemLink() = default;

  // Writes every byte; false when the link did not take them all.
  [[nodiscard]] virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // True when the last write that failed sent a part of its bytes and the link took the rest as
  // lost (a USB packet that the library shortened): the receiver finds the gap and asks for the
  // data again. False where a failed write means the link takes no more.
  [[nodiscard]] virtual bool LastWriteWentShort() const { return false; }
  // Reads what has arrived, at most buffer.size() bytes; 0 when nothing has.
  [[nodiscard]] virtual int Read(std::span<std::uint8_t> buffer) = 0;
  // Waits up to the (real) time-out for input; true when some is waiting.
  [[nodiscard]] virtual bool WaitReadable(std::chrono::nanoseconds timeout) = 0;
  // Bytes waiting to be read now.
  [[nodiscard]] virtual int Available() = 0;
  // How many 5 ms polls a byte read waits before it times out.
  [[nodiscard]] virtual int ReadPolls() const = 0;
  // Real time until what this side has written has left the link (0 where the link cannot tell).
  // A wait for the far end's answer counts its time-out from then.
  [[nodiscard]] virtual std::chrono::nanoseconds OutputDrainTime() { return std::chrono::nanoseconds(0); }
  // True when the link is known to be lost (a dropped call, a port that hung up). A read that
  // waits asks it after every quiet slice of its wait, so it must be cheap.
  [[nodiscard]] virtual bool IsLinkDown() = 0;
  // True while the link's call has dropped (a modem call): the transfer then ends by itself as a
  // lost link, so a cancel is not taken.
  [[nodiscard]] virtual bool IsCallDown() const { return false; }
  // Before each data sub-packet: the TCP link waits for its previous send to complete.
  virtual void BeforeSubPacket() {}
  // True once the link has asked for the running transfer to be cancelled (the TCP link's full
  // send buffer or closed connection): the transfer then ends as if the user had cancelled it.
  [[nodiscard]] virtual bool CancelRequested() const { return false; }
  // Throws away what has been received, or what is still waiting to be sent.
  virtual void ClearRx() = 0;
  virtual void ClearTx() = 0;
};
