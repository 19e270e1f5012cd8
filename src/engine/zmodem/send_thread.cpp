#include "engine/zmodem/send_thread.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>

#include "engine/zmodem/pacing.h"
#include "engine/zmodem/send_form.h"
#include "engine/zmodem/thread_common.h"
#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_state.h"
#include "links/zmodem_link.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/clock.h"

using namespace zm;

namespace {

constexpr int kRetryLimit = 10;
constexpr platform::Millis kTimeoutResendPause{10};

enum SendState { kAwaitZrinit = 102, kAwaitZack = 104, kAwaitZrpos = 105, kSendingData = 106, kAwaitFinal = 190,
                 kAwaitZfin = 191 };

// The millisecond part of the wall clock, 0 to 999.
int MillisecondOfClock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000);
}

bool HasText(const char* text) { return text != nullptr && *text != '\0'; }

// The size of the whole file to send; nothing when it has none we can send.
std::optional<std::uint32_t> WholeFileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(size);
}

class ZmodemSender {
 public:
  explicit ZmodemSender(CZmodem& transfer)
      : t_(transfer),
        st_(transfer.State()),
        codec_(transfer.Codec()),
        display_(transfer.Display()),
        form_(SendFormOf(transfer.Request())),
        pacing_(form_.pacing, transfer.Request().pacing) {}

  void Run();

 private:
  using Header = ZmodemCodec::Header;

  bool Prepare();
  bool PhaseA();
  bool PhaseB();
  // Phase C: true with the position of the receiver's ZRPOS.
  bool PhaseC(long& position);
  // Phase D then E and F, from a position; false when the transfer ended.
  bool SendFrom(long position);
  bool PhaseE();
  bool ZcrcqWait();
  // The receiver asks for the data again from a position (its status line: retry_at).
  bool RewindTo(long position, const char* retry_at);
  bool CheckReceivedInput();
  // Phase F: false when the transfer ended; true with a position to rewind to.
  bool PhaseF(long& rewind_to);

  // The block's data from the send position; false when the transfer cannot go on.
  bool SendSubPacket(std::uint8_t frame_end, int& outcome);
  // A write of the data failed. False when the transfer ends: the line is lost, it does not take
  // the data, or its writes keep going short; true when a write went short and the receiver is
  // left to ask for the data again.
  bool LinkWriteFailed();
  // A ZRPOS inside the block; anything else is no position we can send from.
  [[nodiscard]] bool PositionInBlock(long position) const {
    return position >= 0 && position <= static_cast<long>(t_.DataFile().Size());
  }
  void Fail(int code) { t_.SetResult(code); }
  void AbortWith(int code) {
    Fail(code);
    t_.AbortTransfer();
  }
  // Counts a retry of a wait after ZSINIT; true when the transfer ends: stopped, or past the limit
  // (the send failed).
  bool RetriesExhausted() {
    if (t_.StopRequested()) return true;
    CountRetry(t_);
    if (st_.nWaitRetries <= kRetryLimit) return false;
    Fail(form_.failed_code);
    return true;
  }
  void Adapted(bool changed);
  void TracePacing();
  // Traces a ZACK, with the time value when the form's ZACK traces carry one.
  void TraceZack(const char* text) const;

  CZmodem& t_;
  ZmodemState& st_;
  ZmodemCodec& codec_;
  ZmodemDisplay& display_;
  const SendForm& form_;
  PacingControl pacing_;
  int k_ = 0;
  int last_send_ms_ = 0;  // the millisecond part of the clock at the last data sub-packet
  int zeofs_sent_ = 0;    // ZEOF sent since the data last started
  int short_writes_ = 0;  // writes that went short since the receiver last acknowledged the data
  platform::PauseTrain pauses_;  // the pauses after sub-packets
};

void ZmodemSender::TraceZack(const char* text) const {
  if (!HasText(text)) return;
  if (!form_.zack_traces_time) {
    WriteTrace(text);
    return;
  }
  WriteTraceF(text, last_send_ms_ - MillisecondOfClock());
}

void ZmodemSender::TracePacing() {
  WriteTraceF("nPacketDelay = %d msec, nCountOfSendingZCRCQ = %d", pacing_.Current().nPacketDelay,
              pacing_.Current().nCountOfSendingZCRCQ);
}

void ZmodemSender::Adapted(bool changed) {
  if (!changed) return;
  TracePacing();
  k_ = 0;
}

bool ZmodemSender::Prepare() {
  const TransferRequest& request = t_.Request();
  if (HasText(form_.start_status_line)) AddStatusLine(form_.start_status_line);
  display_.ShowProtocol(request.protocol_text);
  if (pacing_.StartTraced()) TracePacing();
  st_.Clear();
  st_.bWantCrc32 = true;
  st_.nSubPacketLength = pacing_.SubPacketLength();
  codec_.SetDataEnd(form_.ends_on_short_read, form_.last_sent_trace);
  st_.bVarHeaders = false;
  st_.nZdataNuls = 10;
  st_.nFileNumber = 1;
  st_.nFilesLeft = 1;
  st_.szFileName = request.path;
  t_.SetResult(form_.gave_up_code);
  const std::optional<std::uint32_t> size =
      form_.sends_whole_file ? WholeFileSize(request.path) : std::optional<std::uint32_t>(request.block_size);
  const std::uint64_t offset = form_.sends_whole_file ? 0 : request.block_offset;
  if (size) st_.lFileSize = st_.lTotalBytes = st_.lBytesLeft = static_cast<long>(*size);
  st_.lFileTime = 0;
  if (!size || !t_.DataFile().Open(request.path, BlockFile::Mode::kRead, offset, *size)) {
    display_.ShowStatus("  Cannot open the file to send...");
    Fail(form_.failed_code);
    return false;
  }
  st_.tStartTime = std::time(nullptr);
  display_.SetStartTime(st_.tStartTime);
  display_.ShowStatus("  Initialize ZMODEM transmission...");
  display_.ShowFileName(request.path);
  display_.ShowFileSize(st_.lFileSize);
  display_.SetRange(st_.lFileSize);
  return true;
}

void ZmodemSender::Run() {
  if (!Prepare()) return;
  const TransferRequest& request = t_.Request();
  if (request.by_fast) {
    FastTransfer* const fast = request.fast_transfer;
    t_.SetResult(fast != nullptr && fast->Run(t_, TransferDirection::kSend) == 0 ? kTransferOk : kTransferLinkLost);
    return;
  }
  if (!PhaseA() || !PhaseB()) return;
  long position = 0;
  if (!PhaseC(position)) return;
  while (SendFrom(position)) {
    if (!PhaseF(position)) return;
  }
}

bool ZmodemSender::PhaseA() {
  t_.SetProtocolState(kAwaitZrinit);
  codec_.SendZrqinit();
  display_.ShowStatus("  Sending ZRQINIT...");
  Header header{};
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZRINIT) {
      st_.nRxFlags = header[3];
      st_.bVarHeaders = (header[2] & 0x01) != 0;
      st_.nTxCrcKind = st_.bWantCrc32 && (header[3] & CANFC32) != 0 ? 1 : 0;
      st_.bEscapeCtl = st_.bEscapeCtl || (header[3] & ESCCTL) != 0;
      display_.ShowStatus("  Sending ZSINIT...");
      codec_.ClearRx();
      codec_.SendZsinit();
      return true;
    }
    if (type == ZABORT) {
      AbortWith(form_.failed_code);
      return false;
    }
    if (type == kTimeout) {
      display_.ShowStatus(FormatText("  ZRINIT Timeout[%d]:", st_.nWaitRetries));
      if (LinkDownOrStopped(t_)) return false;
    } else {
      display_.ShowStatus("  Bad ZRINIT...");
      display_.ShowStatus(FormatText("  Frame Type %d : %s...", type, HeaderBytesText(header).c_str()));
    }
    if (t_.StopRequested()) return false;
    CountRetry(t_);
    if (st_.nWaitRetries > kRetryLimit) return false;  // the result stays "gave up"
    codec_.SendZrqinit();
    display_.ShowStatus("  Resending ZRQINIT...");
  }
}

bool ZmodemSender::PhaseB() {
  t_.SetProtocolState(kAwaitZack);
  st_.nWaitRetries = 0;
  display_.ShowRetries(st_.nWaitRetries, st_.nTotalRetries);
  Header header{};
  // A receiver that started before our ZRQINIT reached it answers that ZRQINIT with a second
  // ZRINIT (lrzsz does), which crosses our ZSINIT on the line. Answering it with another ZSINIT
  // would bring a second ZACK, a second ZFILE, and a receiver that starts the file over. So one
  // ZRINIT after each ZSINIT is passed over; only a second one shows that the ZSINIT was lost.
  bool zrinit_passed_over = false;
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZRINIT && !zrinit_passed_over) {
      zrinit_passed_over = true;
      continue;
    }
    if (type == ZACK) {
      display_.ShowStatus("  Receved ZACK...");
      ++st_.nFileNumber;
      codec_.SendZfile(st_.szFileName);
      display_.ShowStatus("  Send ZFILE...");
      return true;
    }
    if (type == ZABORT) {
      AbortWith(form_.failed_code);
      return false;
    }
    if (type == kTimeout || form_.shows_timeouts_as_bad_headers) {
      if (LinkDownOrStopped(t_)) return false;
    }
    if (type != kTimeout || form_.shows_timeouts_as_bad_headers) {
      display_.ShowStatus(FormatText("  Bad ZACK -- Frame Type %d : %s...", type, HeaderBytesText(header).c_str()));
    }
    if (RetriesExhausted()) return false;
    codec_.ClearRx();
    t_.Link().ClearTx();
    if (HasText(form_.zsinit_resend_trace)) WriteTrace(form_.zsinit_resend_trace);
    display_.ShowStatus("  Sending ZSINIT...");
    codec_.SendZsinit();
    zrinit_passed_over = false;
  }
}

bool ZmodemSender::PhaseC(long& position) {
  t_.SetProtocolState(kAwaitZrpos);
  st_.nWaitRetries = 0;
  display_.ShowRetries(st_.nWaitRetries, st_.nTotalRetries);
  Header header{};
  while (!t_.StopRequested()) {
    const int type = codec_.GetHeader(header);
    if (type == ZRPOS && PositionInBlock(ZmodemCodec::HeaderValue(header))) {
      position = ZmodemCodec::HeaderValue(header);
      return true;
    }
    if (type == ZABORT) {
      AbortWith(form_.failed_code);
      return false;
    }
    if (type == kTimeout || form_.shows_timeouts_as_bad_headers) {
      if (LinkDownOrStopped(t_)) return false;
    }
    if (type != kTimeout || form_.shows_timeouts_as_bad_headers) {
      display_.ShowStatus(FormatText("  Bad ZRPOS -- Frame Type %d : %s...", type, HeaderBytesText(header).c_str()));
    }
    // A line cut after ZFILE is silence for ever: the wait is bounded like the handshake's.
    if (RetriesExhausted()) return false;
    // A ZACK here answers a ZSINIT that was sent twice: our ZFILE is already on its way, and a
    // second one would make the receiver start the file over.
    if (type == ZACK) continue;
    codec_.SendZfile(st_.szFileName);
    display_.ShowStatus("  Send ZFILE...");
  }
  return false;
}

bool ZmodemSender::SendSubPacket(std::uint8_t frame_end, int& outcome) {
  // Without a pause between sub-packets, a few go out in one write; with one, each sub-packet
  // leaves before its pause, as the pacing wants it.
  codec_.GatherSubPackets(pacing_.Current().nPacketDelay == 0);
  outcome = codec_.SendDataSubPacket(t_.DataFile(), 1, frame_end);
  if (outcome == kReadFailed) {
    display_.ShowStatus("  Cannot read the file to send...");
    AbortWith(form_.failed_code);
    return false;
  }
  if (outcome == kLinkWriteFailed) {
    // The send position is already past what went short: the data goes on from there (the block's
    // end included, where the next call sends ZEOF again) until the receiver's ZRPOS rewinds it.
    outcome = 1;
    return LinkWriteFailed();
  }
  if (outcome == kEndOfData) ++zeofs_sent_;
  return true;
}

bool ZmodemSender::LinkWriteFailed() {
  if (LinkDownOrStopped(t_)) return false;  // a line that hung up under the write
  // A packet that went short is data the receiver never got whole: it finds the gap and asks for
  // the data again with ZRPOS, as after a line's noise. Only writes that keep going short, with no
  // acknowledgement between them, end the transfer.
  if (t_.Link().LastWriteWentShort() && ++short_writes_ <= kRetryLimit) {
    display_.ShowStatus("  Short write : the receiver asks for the data again...");
    return true;
  }
  display_.ShowStatus("  The link does not take the data...");
  Fail(form_.failed_code);
  return false;
}

bool ZmodemSender::SendFrom(long position) {
  st_.lTxPosition = position;
  zeofs_sent_ = 0;
  t_.MarkDataStart();
  codec_.SendZdata(st_.lTxPosition);
  if (HasText(form_.first_sub_packet_trace)) WriteTrace(form_.first_sub_packet_trace);
  int outcome = 0;
  if (!SendSubPacket(ZCRCG, outcome)) return false;
  const bool ended = outcome == kEndOfData;
  t_.SetProtocolState(ended && !form_.continues_after_first_end ? kAwaitFinal : kSendingData);
  // Once ZEOF is out, a quick receiver's final ZRINIT may already be here: it must not be purged.
  if (ended && !form_.continues_after_first_end) return true;
  if (!ended) codec_.ClearRx();
  k_ = 0;
  return PhaseE();
}

bool ZmodemSender::PhaseE() {
  // The sub-packets' lines go to the trace file together, a few KiB at a time.
  const TraceBatch batch;
  while (true) {
    if (LinkDownOrStopped(t_)) return false;
    ++k_;
    const std::uint8_t frame_end = k_ % pacing_.Current().nCountOfSendingZCRCQ == 0 ? ZCRCQ : ZCRCG;
    t_.Link().BeforeSubPacket();
    WriteTrace("SendDataSubPacket(NEXT) is called.");
    int outcome = 0;
    if (!SendSubPacket(frame_end, outcome)) return false;
    last_send_ms_ = MillisecondOfClock();
    if (outcome == kEndOfData) {
      t_.SetProtocolState(kAwaitFinal);
      return true;
    }
    // The pauses are short and many (a millisecond after each sub-packet on a fast line): the
    // trace goes out with its batch, not before every pause.
    if (pacing_.Current().nPacketDelay > 0) pauses_.Pause(platform::Millis(pacing_.Current().nPacketDelay));
    if (frame_end == ZCRCQ) {
      if (!ZcrcqWait()) return false;
      if (t_.ProtocolState() == kAwaitFinal) return true;
    }
    if (!CheckReceivedInput()) return false;
  }
}

bool ZmodemSender::ZcrcqWait() {
  int timeouts = 0;
  Header header{};
  while (true) {
    const int type = codec_.GetHeader(header);
    if (type == ZRPOS && PositionInBlock(ZmodemCodec::HeaderValue(header))) {
      if (!RewindTo(ZmodemCodec::HeaderValue(header), form_.zcrcq_retry_at)) return false;
      if (timeouts == 0) Adapted(pacing_.SlowDown());
      return true;
    }
    if (type == ZACK) {
      short_writes_ = 0;
      codec_.ClearRx();
      TraceZack(form_.zcrcq_zack_trace);
      if (timeouts == 0) Adapted(pacing_.SpeedUp());
      return true;
    }
    if (type == ZABORT) {
      codec_.SendZabort();
      codec_.ClearRx();
      display_.ShowStatus(form_.zcrcq_zabort);
      Fail(form_.failed_code);
      return false;
    }
    if (type == kTimeout) {
      if (LinkDownOrStopped(t_)) return false;
      ++timeouts;
      display_.ShowStatus(FormatText(form_.zcrcq_timeout, timeouts));
      if (timeouts > kRetryLimit) {
        Fail(form_.failed_code);
        return false;
      }
      if (timeouts == 1) Adapted(pacing_.SlowDown());
      // Step back one sub-packet and send it again, asking for an answer.
      st_.lTxPosition = std::max(0L, st_.lTxPosition - st_.nSubPacketLength);
      display_.ShowStatus(FormatText(form_.zcrcq_timeout_retry_at, st_.lTxPosition));
      CountRetry(t_);
      if (st_.nWaitRetries > kRetryLimit) {
        Fail(form_.failed_code);
        return false;
      }
      if (HasText(form_.zcrcq_retry_trace)) WriteTraceF(form_.zcrcq_retry_trace, st_.nWaitRetries);
      codec_.SendZdata(st_.lTxPosition);
      FlushTrace();
      platform::Pause(kTimeoutResendPause);
      int outcome = 0;
      if (!SendSubPacket(ZCRCQ, outcome)) return false;
      if (outcome == kEndOfData) {
        t_.SetProtocolState(kAwaitFinal);
        return true;
      }
      continue;
    }
    codec_.ClearRx();
    display_.ShowStatus(FormatText("  Unexpected Header (%d)...", type));
    if (t_.StopRequested()) return false;
  }
}

// The receiver asks for the data again from a position: the file is read from there on.
bool ZmodemSender::RewindTo(long position, const char* retry_at) {
  codec_.ClearRx();
  st_.lTxPosition = position;
  display_.ShowStatus(FormatText(retry_at, st_.lTxPosition));
  CountRetry(t_);
  if (st_.nWaitRetries > kRetryLimit) {
    Fail(form_.failed_code);
    return false;
  }
  codec_.SendZdata(st_.lTxPosition);
  return true;
}

bool ZmodemSender::CheckReceivedInput() {
  // One look at the input, without a wait. Only a header is worth a wait: a lone XON after the
  // receiver's last header would otherwise hold the data back for a whole header time-out while
  // the line stands idle.
  if (!codec_.HeaderStartWaiting()) {
    st_.nWaitRetries = 0;
    return true;
  }
  // The receiver answers what it has received: the sub-packets still held go out first, as
  // they would have without gathering, and its header is read after them.
  if (!codec_.WriteHeld()) return LinkWriteFailed();
  Header header{};
  const int type = codec_.GetHeader(header);
  if (type == ZACK) {
    short_writes_ = 0;
    display_.ShowStatus(form_.check_zack);
    codec_.ClearRx();
    TraceZack(form_.check_zack_trace);
    Adapted(pacing_.SpeedUp());
  } else if (type == ZABORT) {
    display_.ShowStatus(form_.check_zabort);
    Fail(form_.failed_code);
    return false;
  } else if (type == ZRPOS && PositionInBlock(ZmodemCodec::HeaderValue(header))) {
    if (!RewindTo(ZmodemCodec::HeaderValue(header), form_.check_retry_at)) return false;
    Adapted(pacing_.SlowDown());
  } else {
    display_.ShowStatus(FormatText(form_.check_bad_header, type));
  }
  return true;
}

bool ZmodemSender::PhaseF(long& rewind_to) {
  st_.nWaitRetries = 0;
  Header header{};
  while (!t_.StopRequested()) {
    const int type = codec_.GetHeader(header);
    if (type == ZRINIT || type == ZSKIP) {
      display_.ShowStatus("  Received final ZRINIT...");
      display_.ShowStatus("  Send ZFIN...");
      codec_.SendZfin();
      t_.SetProtocolState(kAwaitZfin);
      // The receiver answers every ZEOF with a ZRINIT: after a ZEOF sent twice, the answer to the
      // other one may still stand ahead of its ZFIN. Taken for the answer to ZFIN, it sent "OO"
      // before the receiver was listening for it (rz then waits 30 s before it ends).
      int answer = codec_.GetHeader(header);
      for (int extra = zeofs_sent_ - 1; answer == ZRINIT && extra > 0; --extra) answer = codec_.GetHeader(header);
      display_.ShowStatus(answer == ZFIN ? "  Received ZFIN..." : "  Received Non ZFIN...");
      const std::uint8_t over_and_out[] = {'O', 'O'};
      (void)t_.Link().Write(over_and_out);
      display_.ShowStatus("  Send OO(over and out)...");
      codec_.ClearRx();
      display_.ShowStatus("  End of Send ZMODEM Session...");
      t_.SetResult(kTransferOk);
      return false;
    }
    if (type == ZABORT) {
      AbortWith(form_.failed_code);
      return false;
    }
    if (type == ZRPOS && PositionInBlock(ZmodemCodec::HeaderValue(header))) {
      display_.ShowStatus("  Rewind data packet...");
      rewind_to = ZmodemCodec::HeaderValue(header);
      return true;
    }
    // Late answers to ZCRCQ sub-packets are no reason to give up.
    if (type == ZACK) continue;
    if (type == kTimeout && form_.final_wait_tests_link && LinkDownOrStopped(t_)) return false;
    // A line cut after ZEOF is silence for ever: the wait for the final ZRINIT is bounded too.
    if (RetriesExhausted()) return false;
  }
  return false;
}

}  // namespace

void RunSendThread(CZmodem& transfer) {
  ZmodemSender(transfer).Run();
  const SendForm& form = SendFormOf(transfer.Request());
  if (HasText(form.wait_count_line)) AddStatusLineF(form.wait_count_line, g_nReadlineWaitCount.load());
}
