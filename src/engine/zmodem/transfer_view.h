// TransferView: what the file-transferring dialog shows, as the transfer thread writes it. The
// dialog's controls are named by the ids of its layout; the progress bar has a range (the block
// size) and a position. Implementations must accept calls from the transfer thread while another
// thread reads what they hold.
#pragma once

#include <cstdint>
#include <string>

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

class TransferView {
 public:
  virtual ~TransferView() = default;
  virtual void SetText(TransferControl control, std::string text) = 0;
  virtual void SetProgressRange(std::int64_t range) = 0;
  virtual void SetProgressPos(std::int64_t position) = 0;
};
