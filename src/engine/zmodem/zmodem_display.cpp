#include "engine/zmodem/zmodem_display.h"

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/zmodem_state.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

unsigned TransferProgress::BitOf(TransferControl control) {
  switch (control) {
    case kControlFileSize: return kFileSize;
    case kControlTried: return kTried;
    case kControlPacketLength: return kPacketLength;
    case kControlCps: return kCps;
    case kControlTransmitted: return kTransmitted;
    case kControlEstimated: return kEstimated;
    case kControlRetries: return kRetries;
    default: return 0;
  }
}

bool TransferProgress::Text(TransferControl control, std::string& text) const {
  if ((shown & BitOf(control)) == 0) return false;
  switch (control) {
    case kControlFileSize: text = FormatText("%ld bytes", file_size); break;
    case kControlTried: text = FormatText("%ld bytes", tried); break;
    case kControlPacketLength: text = FormatText("%d bytes", packet_length); break;
    case kControlCps: text = FormatText("%d CPS", cps); break;
    case kControlTransmitted: text = FormatText("%ld bytes", transmitted); break;
    case kControlEstimated: text = ZmodemDisplay::EstimatedTimeText(estimate_bytes, estimate_total, estimate_seconds); break;
    default: text = FormatText("%d/%d", retries_current, retries_total); break;
  }
  return true;
}

void ZmodemDisplay::ShowStatus(std::string_view text) {
  view_.SetText(kControlStatus, std::string(text));
  WriteTrace(text);
}

void ZmodemDisplay::ShowProtocol(std::string_view text) { view_.SetText(kControlProtocol, std::string(text)); }

void ZmodemDisplay::ShowFileName(std::string_view name) { view_.SetText(kControlFileName, std::string(name)); }

void ZmodemDisplay::Publish(std::string_view status) {
  view_.SetProgress(progress_, status);
  progress_.moves_bar = false;
}

void ZmodemDisplay::ShowFileSize(long size) {
  progress_.file_size = size;
  progress_.shown |= TransferProgress::kFileSize;
  Publish({});
}

void ZmodemDisplay::ShowTried(long bytes) {
  progress_.tried = bytes;
  progress_.shown |= TransferProgress::kTried;
  Publish({});
}

void ZmodemDisplay::ShowPacketSize(int size) {
  progress_.packet_length = size;
  progress_.shown |= TransferProgress::kPacketLength;
  Publish({});
}

long ZmodemDisplay::SecondsSinceStart() const { return static_cast<long>(std::time(nullptr) - start_time_); }

int ZmodemDisplay::CpsOf(long bytes, long seconds) { return static_cast<int>(bytes / (seconds + 1)); }

std::string ZmodemDisplay::EstimatedTimeText(long bytes, long total, long seconds) {
  const long rate = bytes / (seconds + 1);
  long s = total / (rate + 1);
  const long h = s >= 3600 ? s / 3600 : 0;
  s = s >= 3600 ? s % 3600 : s;
  const long m = s >= 60 ? s / 60 : 0;
  s = s >= 60 ? s % 60 : s;
  return FormatText("%02d:%02d.%02ld", static_cast<int>(h), static_cast<int>(m), s);
}

void ZmodemDisplay::SetCps(long seconds) {
  cps_ = CpsOf(state_.lBytesTransferred, seconds);
  progress_.cps = cps_;
  progress_.shown |= TransferProgress::kCps;
}

// The bar, the transmitted bytes, and the estimate that goes with them.
void ZmodemDisplay::SetTransmitted(long bytes, long seconds) {
  progress_.transmitted = bytes;
  progress_.moves_bar = true;
  progress_.estimate_bytes = state_.lBytesTransferred;
  progress_.estimate_total = state_.lTotalBytes;
  progress_.estimate_seconds = seconds;
  progress_.shown |= TransferProgress::kTransmitted | TransferProgress::kEstimated;
}

void ZmodemDisplay::SetSubPacket(int size) {
  progress_.packet_length = size;
  progress_.tried = state_.lBytesTransferred;
  progress_.shown |= TransferProgress::kPacketLength | TransferProgress::kTried;
}

void ZmodemDisplay::ShowCps() {
  SetCps(SecondsSinceStart());
  Publish({});
}

void ZmodemDisplay::ShowEstimatedTime() {
  progress_.estimate_bytes = state_.lBytesTransferred;
  progress_.estimate_total = state_.lTotalBytes;
  progress_.estimate_seconds = SecondsSinceStart();
  progress_.shown |= TransferProgress::kEstimated;
  Publish({});
}

void ZmodemDisplay::ShowTransmitted(long bytes) {
  SetTransmitted(bytes, SecondsSinceStart());
  Publish({});
}

void ZmodemDisplay::ShowReceivedPiece(long tried, long transmitted) {
  const long seconds = SecondsSinceStart();
  SetCps(seconds);
  progress_.tried = tried;
  progress_.shown |= TransferProgress::kTried;
  SetTransmitted(transmitted, seconds);
  Publish({});
}

// The sub-packet's status line is in line_: to the trace, and to the view with the numbers.
void ZmodemDisplay::PublishSubPacket(int size, long transmitted) {
  WriteTrace(line_);
  const long seconds = SecondsSinceStart();
  SetSubPacket(size);
  SetCps(seconds);
  SetTransmitted(transmitted, seconds);
  Publish(line_);
}

void ZmodemDisplay::ShowSentSubPacket(std::string_view frame_end, long began, int size, long transmitted) {
  AssignPieces(line_, {"  Send Sub Packet #", state_.nSubPacketCount, " (", frame_end, ") : ", began, "..."});
  PublishSubPacket(size, transmitted);
}

// Both status lines go to the trace; the field shows the second at once, as one change with the
// numbers (the first would stand there for no time a user could see).
void ZmodemDisplay::ShowLastSentSubPacket(int size, long transmitted) {
  AssignPieces(line_, {"  Send Sub Packet #", state_.nSubPacketCount, " (Last)..."});
  WriteTrace(line_);
  static constexpr std::string_view kZeof = "  Send ZEOF...";
  WriteTrace(kZeof);
  SetSubPacket(size);
  SetTransmitted(transmitted, SecondsSinceStart());
  Publish(kZeof);
}

void ZmodemDisplay::ShowReceivedSubPacket(std::string_view frame_end, long began, int size, long transmitted) {
  AssignPieces(line_, {"  Sub Packet #", state_.nSubPacketCount, " received (", frame_end, ") : ", began, "(size:",
                       size, ")..."});
  PublishSubPacket(size, transmitted);
}

void ZmodemDisplay::ShowRetries(int current, int total) {
  progress_.retries_current = current;
  progress_.retries_total = total;
  progress_.shown |= TransferProgress::kRetries;
  Publish({});
  if (counters_ != nullptr) counters_->retry_count = total;
  if (current != 0 && current % 10 == 0 && platform::Variant().trace_retry_counts) {
    WriteTraceF("Retry Count = %d/%d", current, total);
  }
}

void ZmodemDisplay::ShowBytesDone(long bytes) {
  if (counters_ != nullptr) counters_->bytes_done = bytes;
}

void ZmodemDisplay::SetRange(long range) { view_.SetProgressRange(range); }

void ZmodemDisplay::SetPosition(long position) { view_.SetProgressPos(position); }
