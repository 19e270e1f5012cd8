// TransferView: what the file-transferring dialog shows, as the transfer thread writes it. The
// dialog's controls are named by the ids of its layout; the progress bar has a range (the block
// size) and a position. Texts (protocol, file name, status, elapsed time) come as text; the
// counting controls come as the numbers behind them (TransferProgress), published together once per
// data sub-packet and formatted only when someone reads them. Implementations must accept calls from
// the transfer thread while another thread reads what they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum TransferControl : int {
  kControlProtocol = 1000,
  kControlFileSize = 1002,
  kControlTried = 1005,
  kControlPacketLength = 1006,
  kControlCps = 1007,
  kControlElapsed = 1009,
  kControlEstimated = 1010,
  kControlRetries = 1011,
  kControlTransmitted = 1012,
  kControlFileName = 1265,
  kControlStatus = 1272,
};

// The numbers behind the counting controls, as the transfer last set them. A control whose bit is
// not in `shown` has never been set: it keeps the text the dialog's layout gave it.
struct TransferProgress {
  enum Shown : unsigned {
    kFileSize = 1u << 0,
    kTried = 1u << 1,
    kPacketLength = 1u << 2,
    kCps = 1u << 3,
    kTransmitted = 1u << 4,
    kEstimated = 1u << 5,
    kRetries = 1u << 6,
  };
  unsigned shown = 0;
  long file_size = 0;            // "%ld bytes"
  long tried = 0;                // "%ld bytes"
  int packet_length = 0;         // "%d bytes"
  int cps = 0;                   // "%d CPS"
  long transmitted = 0;          // "%ld bytes", and the bar's position
  long estimate_bytes = 0;       // the estimated time: these bytes moved in these seconds,
  long estimate_total = 0;       // of this many
  long estimate_seconds = 0;
  int retries_current = 0;       // "%d/%d"
  int retries_total = 0;
  // This publication moves the bar to `transmitted` (a later one that does not leaves it where a
  // new range put it).
  bool moves_bar = false;

  // The bit of `shown` behind a counting control; 0 for a control that shows text.
  [[nodiscard]] static unsigned BitOf(TransferControl control);
  // The text a counting control shows for these numbers; false for a control that is no counting
  // control or has not been set.
  [[nodiscard]] bool Text(TransferControl control, std::string& text) const;
};

class TransferView {
 public:
  virtual ~TransferView() = default;
  virtual void SetText(TransferControl control, std::string text) = 0;
  // The counting controls, and with them the status text unless it is empty: one change.
  virtual void SetProgress(const TransferProgress& progress, std::string_view status) = 0;
  virtual void SetProgressRange(std::int64_t range) = 0;
  virtual void SetProgressPos(std::int64_t position) = 0;
};
