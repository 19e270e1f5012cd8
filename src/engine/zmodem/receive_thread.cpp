#include "engine/zmodem/receive_thread.h"

#include <utime.h>

#include "engine/fast/fast_piece.h"
#include "engine/zmodem/thread_common.h"
#include "engine/zmodem/zmodem_constants.h"
#include "links/zmodem_link.h"
#include "logging/outside_text.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"

using namespace zm;

namespace {

constexpr int kRetryLimit = 10;
constexpr int kAttentionMost = 120;

enum ReceiveState { kAwaitZrqinit = 201, kAwaitZsinit = 202, kAwaitZfile = 203, kAwaitZdata = 204,
                    kReceivingData = 207, kAwaitZeof = 290, kAwaitZfin = 291, kEnded = 292 };

class ZmodemReceiver {
 public:
  explicit ZmodemReceiver(CZmodem& transfer)
      : t_(transfer), st_(transfer.State()), codec_(transfer.Codec()), display_(transfer.Display()) {}

  void Run();

 private:
  using Header = ZmodemCodec::Header;
  enum class Next { kPhase2, kPhase3, kPhase4, kPhase5, kPhase6, kPhase7, kFinish, kEnd };

  bool Prepare();
  Next AwaitZrqinit();
  Next AwaitZsinit();
  Next AwaitZfile();
  Next AwaitZdata();
  Next ReceiveData();
  Next AwaitZeof();
  Next AwaitZfin();
  void Finish();

  // ZDATA at the receive position starts the data; elsewhere the sender is asked again.
  Next TakeZdata(const Header& header, int give_up_code);
  Next TakeZeof(const Header& header);
  Next AbortWith(int code) {
    t_.SetProtocolState(kEnded);
    t_.SetResult(code);
    t_.AbortTransfer();
    return Next::kEnd;
  }
  Next GiveUp(int code) {
    t_.SetProtocolState(kEnded);
    t_.SetResult(code);
    return Next::kEnd;
  }
  // Counts a retry; true when the limit is passed.
  bool RetryOverLimit() {
    CountRetry(t_);
    return st_.nWaitRetries > kRetryLimit;
  }
  // ZRPOS tells the sender that everything before the position is kept, so it is written first;
  // false when that write failed.
  [[nodiscard]] bool AskFromReceivePosition(const char* line) {
    display_.ShowStatus(FormatText(line, st_.lRxFileOffset));
    if (!t_.DataFile().Flush()) return false;
    codec_.ClearRx();
    codec_.SendZrpos(st_.lRxFileOffset);
    return true;
  }
  bool EndedByLinkOrOwner() {
    if (!LinkDownOrStopped(t_)) return false;
    t_.SetProtocolState(kEnded);
    return true;
  }

  CZmodem& t_;
  ZmodemState& st_;
  ZmodemCodec& codec_;
  ZmodemDisplay& display_;
  bool short_block_ = false;
};

bool ZmodemReceiver::Prepare() {
  const TransferRequest& request = t_.Request();
  display_.ShowProtocol(request.protocol_text);
  st_.Clear();
  st_.szLocalPath = request.path;
  t_.SetResult(kTransferGaveUp);
  if (!t_.DataFile().Open(request.path, BlockFile::Mode::kWrite, request.block_offset, request.block_size)) {
    display_.ShowStatus("  Cannot open the file to receive into...");
    AbortWith(kTransferWriteFailed);
    return false;
  }
  return true;
}

void ZmodemReceiver::Run() {
  if (!Prepare()) return;
  const TransferRequest& request = t_.Request();
  if (request.by_fast) {
    FastTransfer* const fast = request.fast_transfer;
    const int fast_result = fast != nullptr ? fast->Run(t_, TransferDirection::kReceive) : -1;
    t_.SetResult(fast_result == 0                        ? kTransferOk
                 : fast_result == fast::kFileWriteFailed ? kTransferWriteFailed
                                                         : kTransferLinkLost);
    return;
  }
  st_.tStartTime = std::time(nullptr);
  display_.SetStartTime(st_.tStartTime);
  display_.ShowStatus("  Initialize ZMODEM transmission...");
  Next next = AwaitZrqinit();
  while (next != Next::kEnd) {
    switch (next) {
      case Next::kPhase2: next = AwaitZsinit(); break;
      case Next::kPhase3: next = AwaitZfile(); break;
      case Next::kPhase4:
        st_.nWaitRetries = 0;
        next = AwaitZdata();
        break;
      case Next::kPhase5: next = ReceiveData(); break;
      case Next::kPhase6: next = AwaitZeof(); break;
      case Next::kPhase7: next = AwaitZfin(); break;
      case Next::kFinish:
        Finish();
        next = Next::kEnd;
        break;
      case Next::kEnd: break;
    }
  }
}

ZmodemReceiver::Next ZmodemReceiver::AwaitZrqinit() {
  t_.SetProtocolState(kAwaitZrqinit);
  st_.nWaitRetries = 0;
  Header header{};
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZRQINIT) {
      display_.ShowStatus("  Received ZRQINIT...");
      display_.ShowStatus("  Send ZRINIT...");
      codec_.SendZrinit();
      return Next::kPhase2;
    }
    if (type == ZABORT) return AbortWith(kTransferReceiveFailed);
    display_.ShowStatus(type == kTimeout ? FormatText("  ZRINIT Timeout[%d]:", st_.nWaitRetries)
                                         : FormatText("  Unexpected header in Receive ZRQINIT (bType = %d)...", type));
    if (EndedByLinkOrOwner()) return Next::kEnd;
    if (RetryOverLimit()) return GiveUp(kTransferGaveUp);
  }
}

ZmodemReceiver::Next ZmodemReceiver::AwaitZsinit() {
  t_.SetProtocolState(kAwaitZsinit);
  st_.nWaitRetries = 0;
  Header header{};
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZSINIT) {
      display_.ShowStatus("  Received ZSINIT...");
      std::array<std::uint8_t, kAttentionMost + 1> attention{};
      const int end = codec_.RecvDataPacket(attention, kAttentionMost);
      display_.ShowStatus(FormatText("  '%s' Received Attn (length = %d)...",
                                      EscapeOutsideByte(static_cast<std::uint8_t>(end & 0xFF)).c_str(), st_.nRxCount));
      display_.ShowStatus("  Send ZACK...");
      codec_.SendZack(0);
      return Next::kPhase3;
    }
    if (type == ZABORT) return AbortWith(kTransferReceiveFailed);
    display_.ShowStatus(type == kTimeout ? FormatText("  ZRINIT Timeout[%d]:", st_.nWaitRetries)
                                         : FormatText("  Unexpected header in Receive ZSINIT (bType = %d)...", type));
    if (EndedByLinkOrOwner()) return Next::kEnd;
    if (RetryOverLimit()) return GiveUp(kTransferGaveUp);
    display_.ShowStatus("  Send ZRINIT again...");
    codec_.SendZrinit();
  }
}

ZmodemReceiver::Next ZmodemReceiver::AwaitZfile() {
  t_.SetProtocolState(kAwaitZfile);
  st_.nWaitRetries = 0;
  while (true) {
    if (codec_.RecvZfile(st_.szFileName, st_.lRxFileLength, false) == ZFILE) {
      // The exchange's name and size are not ours: the block goes into the session's file.
      display_.ShowStatus("  Received ZFILE...");
      display_.ShowFileName(st_.szLocalPath);
      st_.lRxFileLength = static_cast<long>(t_.DataFile().Size());
      display_.ShowFileSize(st_.lRxFileLength);
      t_.SetReceivedFileName(st_.szLocalPath);
      ++st_.nFileNumber;
      display_.SetRange(st_.lRxFileLength);
      st_.lTotalBytes = st_.lRxFileLength;
      st_.lRxFileOffset = 0;
      display_.ShowStatus("  Send ZRPOS...");
      codec_.ClearRx();
      codec_.SendZrpos(0);
      t_.MarkDataStart();
      return Next::kPhase4;
    }
    display_.ShowStatus(FormatText("  Wrong header or ZRINIT Timeout[%d]:", st_.nWaitRetries));
    if (EndedByLinkOrOwner()) return Next::kEnd;
    if (RetryOverLimit()) return GiveUp(kTransferGaveUp);
  }
}

ZmodemReceiver::Next ZmodemReceiver::TakeZdata(const Header& header, int give_up_code) {
  const long position = ZmodemCodec::HeaderValue(header);
  display_.ShowStatus(FormatText("  Received ZDATA...[%ld]", position));
  if (position == st_.lRxFileOffset) return Next::kPhase5;
  WriteTraceF("  Received Header of ZDATA : %s", HeaderBytesText(header).c_str());
  if (RetryOverLimit()) return GiveUp(give_up_code);
  if (!AskFromReceivePosition(" ZDATA offset error !! Resend ZRPOS with offset : %ld")) {
    return AbortWith(kTransferWriteFailed);
  }
  return Next::kPhase4;
}

// The sender's end of the data. At another position than what arrived, the sender is asked for the
// rest; at the receive position the transfer ends, and fails when that is not the block's end.
ZmodemReceiver::Next ZmodemReceiver::TakeZeof(const Header& header) {
  const long position = ZmodemCodec::HeaderValue(header);
  display_.ShowStatus(FormatText("  Received ZEOF with (%ld)", position));
  WriteTraceF("  lRxFileOffset = %ld, m_dwDBSize = %u", st_.lRxFileOffset, t_.DataFile().Size());
  if (position != st_.lRxFileOffset) {
    if (RetryOverLimit()) return GiveUp(kTransferReceiveFailed);
    if (!AskFromReceivePosition(" Resend ZRPOS with offset : %ld")) return AbortWith(kTransferWriteFailed);
    return Next::kPhase6;
  }
  // The final ZRINIT ends the sender's part: what it sent must be in the file by then.
  if (!t_.DataFile().Flush()) return AbortWith(kTransferWriteFailed);
  if (st_.lRxFileOffset != static_cast<long>(t_.DataFile().Size())) {
    display_.ShowStatus("  Bad filesize...");
    WriteTraceF("  Received Header of ZEOF : %s", HeaderBytesText(header).c_str());
    short_block_ = true;
  }
  display_.ShowStatus("  Send final ZRINIT");
  codec_.SendZrinit();
  return Next::kPhase7;
}

ZmodemReceiver::Next ZmodemReceiver::AwaitZdata() {
  t_.SetProtocolState(kAwaitZdata);
  Header header{};
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZDATA) {
      const Next next = TakeZdata(header, kTransferGaveUp);
      if (next != Next::kPhase4) return next;
      continue;
    }
    if (type == ZEOF) {
      const Next next = TakeZeof(header);
      if (next != Next::kPhase6) return next;
      continue;
    }
    if (type == ZABORT) return AbortWith(kTransferReceiveFailed);
    display_.ShowStatus(type == kTimeout ? "  TIMEOUT of ZDATA" : "  Bad ZDATA");
    if (RetryOverLimit()) return GiveUp(kTransferReceiveFailed);
    if (EndedByLinkOrOwner()) return Next::kEnd;
    if (!AskFromReceivePosition(" Resend ZRPOS with offset : %ld")) return AbortWith(kTransferWriteFailed);
  }
}

ZmodemReceiver::Next ZmodemReceiver::ReceiveData() {
  t_.SetProtocolState(kReceivingData);
  // The sub-packets' lines go to the trace file together, a few KiB at a time.
  const TraceBatch batch;
  while (true) {
    if (t_.StopRequested()) return Next::kEnd;
    const int code = codec_.RecvDataSubPacket(t_.DataFile());
    if (IsFrameEnd(code)) {
      if (st_.nWaitRetries != 0) {
        st_.nWaitRetries = 0;
        display_.ShowRetries(st_.nWaitRetries, st_.nTotalRetries);
      }
      const int end = code & 0xFF;
      if (end == ZCRCQ || end == ZCRCW) {
        display_.ShowStatus("  Send ZACK...");
        codec_.SendZack(st_.lRxFileOffset);
      }
      // After the frame's last sub-packet the sender goes on with ZDATA or ends with ZEOF.
      if (end == ZCRCE || end == ZCRCW) return Next::kPhase6;
      continue;
    }
    if (code == kWriteFailed) return AbortWith(kTransferWriteFailed);
    if (code == kCancelled) return AbortWith(kTransferReceiveFailed);
    codec_.ClearRx();
    switch (code) {
      case kBadEscape: display_.ShowStatus(FormatText("  Invalid Data Sub Packet...%ld", st_.lRxFileOffset)); break;
      case kDataTimeout:
      case kTimeout: display_.ShowStatus(FormatText("  TIMEOUT Data Sub Packet...%ld", st_.lRxFileOffset)); break;
      case kCrcError: display_.ShowStatus(FormatText("  Bad CRC of Data Sub Packet...%ld", st_.lRxFileOffset)); break;
      default:
        display_.ShowStatus(FormatText("  Unknown Error of Sub Packet(nZcrc = %d)...%ld", code, st_.lRxFileOffset));
        break;
    }
    if (EndedByLinkOrOwner()) return Next::kEnd;
    if (RetryOverLimit()) return GiveUp(kTransferGaveUp);
    if (!AskFromReceivePosition(" Resend ZRPOS with offset : %ld")) return AbortWith(kTransferWriteFailed);
    t_.SetProtocolState(kAwaitZdata);
    return AwaitZdata();
  }
}

ZmodemReceiver::Next ZmodemReceiver::AwaitZeof() {
  t_.SetProtocolState(kAwaitZeof);
  st_.nWaitRetries = 0;
  Header header{};
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZEOF) {
      const Next next = TakeZeof(header);
      if (next != Next::kPhase6) return next;
      continue;
    }
    if (type == ZDATA) {
      const Next next = TakeZdata(header, kTransferReceiveFailed);
      if (next != Next::kPhase4) return next;
      continue;
    }
    if (type == ZABORT) return AbortWith(kTransferReceiveFailed);
    display_.ShowStatus(type == kTimeout ? FormatText("  ZRINIT Timeout[%d]:", st_.nWaitRetries)
                                         : std::string("  Unexpected header...(not ZEOF)"));
    if (EndedByLinkOrOwner()) return Next::kEnd;
    if (RetryOverLimit()) return GiveUp(kTransferReceiveFailed);
    // On a noisy line our ZACK may have been lost (the sender still waits for it) or the sender's
    // next header (we wait for it): only asking again from what arrived gets both going.
    if (!AskFromReceivePosition(" Resend ZRPOS with offset : %ld")) return AbortWith(kTransferWriteFailed);
  }
}

ZmodemReceiver::Next ZmodemReceiver::AwaitZfin() {
  t_.SetProtocolState(kAwaitZfin);
  st_.nWaitRetries = 0;
  Header header{};
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZFIN) {
      display_.ShowStatus("  Received ZFIN...");
      codec_.ClearRx();
      display_.ShowStatus("  Send ZFIN...");
      codec_.SendZfin();
      t_.SetProtocolState(kEnded);
      return Next::kFinish;
    }
    if (type == ZABORT) return AbortWith(kTransferReceiveFailed);
    display_.ShowStatus(type == kTimeout ? FormatText("  Receive ZFIN Timeout[%d]:", st_.nWaitRetries)
                                         : std::string("  Unexpected header...(not ZFIN)"));
    if (EndedByLinkOrOwner()) return Next::kEnd;
    if (RetryOverLimit()) return GiveUp(kTransferReceiveFailed);
    display_.ShowStatus("  Send final ZRINIT again");
    codec_.SendZrinit();
  }
}

void ZmodemReceiver::Finish() {
  // Written before the time is set, which a later write would change.
  const bool kept = t_.DataFile().Flush();
  const utimbuf times{static_cast<time_t>(st_.lRxFileTime), static_cast<time_t>(st_.lRxFileTime)};
  (void)::utime(st_.szLocalPath.c_str(), &times);
  codec_.ClearRx();
  display_.ShowStatus("  End of Receive ZMODEM Session...");
  // Only the whole block is a received block.
  t_.SetResult(!kept ? kTransferWriteFailed : short_block_ ? kTransferReceiveFailed : kTransferOk);
}

}  // namespace

void RunReceiveThread(CZmodem& transfer) { ZmodemReceiver(transfer).Run(); }
