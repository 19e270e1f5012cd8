#include "engine/zmodem/zmodem_display.h"

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/zmodem_state.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

void ZmodemDisplay::ShowStatus(std::string_view text) {
  view_.SetText(kControlStatus, std::string(text));
  WriteTrace(text);
}

void ZmodemDisplay::ShowProtocol(std::string_view text) { view_.SetText(kControlProtocol, std::string(text)); }

void ZmodemDisplay::ShowFileName(std::string_view name) { view_.SetText(kControlFileName, std::string(name)); }

void ZmodemDisplay::ShowFileSize(long size) { view_.SetText(kControlFileSize, FormatText("%ld bytes", size)); }

void ZmodemDisplay::ShowTried(long bytes) { view_.SetText(kControlTried, FormatText("%ld bytes", bytes)); }

void ZmodemDisplay::ShowPacketSize(int size) { view_.SetText(kControlPacketLength, FormatText("%d bytes", size)); }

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

void ZmodemDisplay::ShowCps() {
  cps_ = CpsOf(state_.lBytesTransferred, SecondsSinceStart());
  view_.SetText(kControlCps, FormatText("%d CPS", cps_));
}

void ZmodemDisplay::ShowEstimatedTime() {
  view_.SetText(kControlEstimated, EstimatedTimeText(state_.lBytesTransferred, state_.lTotalBytes, SecondsSinceStart()));
}

void ZmodemDisplay::ShowTransmitted(long bytes) {
  view_.SetProgressPos(bytes);
  view_.SetText(kControlTransmitted, FormatText("%ld bytes", bytes));
  ShowEstimatedTime();
}

void ZmodemDisplay::ShowRetries(int current, int total) {
  const std::string text = FormatText("%d/%d", current, total);
  view_.SetText(kControlRetries, text);
  if (counters_ != nullptr) counters_->retry_count = total;
  if (current != 0 && current % 10 == 0 && platform::Variant().trace_retry_counts) {
    WriteTraceF("Retry Count = %s", text.c_str());
  }
}

void ZmodemDisplay::ShowBytesDone(long bytes) {
  if (counters_ != nullptr) counters_->bytes_done = bytes;
}

void ZmodemDisplay::SetRange(long range) { view_.SetProgressRange(range); }
