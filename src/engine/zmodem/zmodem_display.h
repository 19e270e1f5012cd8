// The transfer's progress as the dialog shows it: status texts (also written to the trace file),
// file name and size, bytes sent and tried, sub-packet length, CPS, estimated time, retries and
// the progress bar, and the counters of the request that the progress dialog shows. The counting
// controls go to the view as numbers (TransferProgress), all of a sub-packet's in one change; the
// view formats them when it is read. Called on the transfer thread only.
#pragma once

#include <ctime>
#include <string>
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
  // A received piece: the cps, the bytes tried, the bar and the estimate, shown as one change.
  void ShowReceivedPiece(long tried, long transmitted);
  void ShowRetries(int current, int total);
  // Bytes of the block moved so far, for the progress dialog.
  void ShowBytesDone(long bytes);
  void SetRange(long range);
  // Moves the progress bar alone (no transmitted bytes shown).
  void SetPosition(long position);

  // A data sub-packet (the state's latest) has gone out (began: where its data began; size: its
  // data bytes; transmitted: bytes of the block sent with it): its status line, size, bytes tried,
  // CPS, bar and estimated time, as one change of the view.
  void ShowSentSubPacket(std::string_view frame_end, long began, int size, long transmitted);
  // The block's last sub-packet and the ZEOF behind it have gone out.
  void ShowLastSentSubPacket(int size, long transmitted);
  // A data sub-packet has come in and been kept.
  void ShowReceivedSubPacket(std::string_view frame_end, long began, int size, long transmitted);

  // When the data began: the base of CPS and estimated time.
  void SetStartTime(std::time_t start) { start_time_ = start; }
  [[nodiscard]] int Cps() const { return cps_; }

  // CPS and estimated time as the dialog shows them, for a given number of seconds since the start.
  [[nodiscard]] static int CpsOf(long bytes, long seconds);
  [[nodiscard]] static std::string EstimatedTimeText(long bytes, long total, long seconds);

 private:
  [[nodiscard]] long SecondsSinceStart() const;
  void SetCps(long seconds);
  void SetTransmitted(long bytes, long seconds);
  void SetSubPacket(int size);
  // The status line in line_ to the trace, and with the sub-packet's numbers to the view.
  void PublishSubPacket(int size, long transmitted);
  // Hands the numbers (and the status text unless empty) to the view as one change.
  void Publish(std::string_view status);

  TransferView& view_;
  const ZmodemState& state_;
  TransferCounters* counters_;
  std::time_t start_time_ = 0;
  int cps_ = 0;
  TransferProgress progress_;
  std::string line_;  // the sub-packet's status line, built here for the field and the trace
};
