// The transfer's progress as the dialog shows it: status texts (also written to the trace file),
// file name and size, bytes sent and tried, sub-packet length, CPS, estimated time, retries and
// the progress bar, and the counters of the request that the progress dialog shows. Called on the
// transfer thread only.
#pragma once

#include <ctime>
#include <string_view>

#include "engine/zmodem/transfer_view.h"

struct ZmodemState;
struct TransferCounters;

class ZmodemDisplay {
 public:
  ZmodemDisplay(TransferView& view, const ZmodemState& state, TransferCounters* counters = nullptr)
      : view_(view), state_(state), counters_(counters) {}

  // Where the bytes done and the retries are published (null: nowhere).
  void SetCounters(TransferCounters* counters) { counters_ = counters; }

  void ShowStatus(std::string_view text);
  void ShowProtocol(std::string_view text);
  void ShowFileName(std::string_view name);
  void ShowFileSize(long size);
  void ShowTried(long bytes);
  void ShowPacketSize(int size);
  void ShowCps();
  void ShowEstimatedTime();
  void ShowTransmitted(long bytes);
  void ShowRetries(int current, int total);
  // Bytes of the block moved so far, for the progress dialog.
  void ShowBytesDone(long bytes);
  void SetRange(long range);

  // When the data began: the base of CPS and estimated time.
  void SetStartTime(std::time_t start) { start_time_ = start; }
  [[nodiscard]] int Cps() const { return cps_; }

  // CPS and estimated time as the dialog shows them, for a given number of seconds since the start.
  [[nodiscard]] static int CpsOf(long bytes, long seconds);
  [[nodiscard]] static std::string EstimatedTimeText(long bytes, long total, long seconds);

 private:
  [[nodiscard]] long SecondsSinceStart() const;

  TransferView& view_;
  const ZmodemState& state_;
  TransferCounters* counters_;
  std::time_t start_time_ = 0;
  int cps_ = 0;
};
