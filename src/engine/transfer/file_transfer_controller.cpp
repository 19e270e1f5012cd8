#include "engine/transfer/file_transfer_controller.h"

#include <algorithm>

#include "links/zmodem_link.h"
#include "logging/text_format.h"

namespace {

// The dialog's controls as its layout fills them before the transfer writes anything.
std::map<TransferControl, std::string> InitialTexts() {
  return {
      {kControlProtocol, ""},          {kControlFileName, ""},       {kControlFileSize, ""},
      {kControlTransmitted, "0 byte"}, {kControlStatus, "In Construction..."}, {kControlTried, "0 Bytes"},
      {kControlCps, "0"},              {kControlPacketLength, "0 Bytes"},      {kControlRetries, "0"},
      {kControlElapsed, "0 seconds"},  {kControlEstimated, "0 seconds"},
  };
}

}  // namespace

FileTransferController::FileTransferController(const TransferRequest& request)
    : request_(request), texts_(InitialTexts()), zmodem_(*this) {}

FileTransferController::~FileTransferController() { zmodem_.Stop(); }

bool FileTransferController::Start() {
  const bool sending = request_.direction == TransferDirection::kSend;
  SetText(kControlProtocol, sending ? "Send ZMODEM32" : "Receive ZMODEM32");
  auto on_end = [this] {
    finished_.Set();
    Changed();
  };
  return sending ? zmodem_.StartSend(request_, on_end) : zmodem_.StartReceive(request_, on_end);
}

void FileTransferController::Tick() {
  long shown = 0;
  {
    std::lock_guard guard(lock_);
    shown = elapsed_seconds_++;
  }
  SetText(kControlElapsed, ElapsedText(shown));
}

std::string FileTransferController::ElapsedText(long seconds) {
  return FormatText("%02d:%02d.%02ld", static_cast<int>(seconds / 3600), static_cast<int>((seconds % 3600) / 60),
                    seconds % 60);
}

bool FileTransferController::Cancel() {
  if (request_.link != nullptr && request_.link->IsCallDown()) return false;
  zmodem_.Stop();
  if (request_.link != nullptr) zmodem_.AbortTransfer();
  finished_.Set();
  return true;
}

bool FileTransferController::WaitFinished(std::chrono::milliseconds timeout) {
  return finished_.Wait(platform::Millis(timeout.count()));
}

TransferResult FileTransferController::Result() const { return zmodem_.Outcome(); }

std::string FileTransferController::Text(TransferControl control) const {
  std::lock_guard guard(lock_);
  std::string text;
  if (progress_.Text(control, text)) return text;
  const auto found = texts_.find(control);
  return found == texts_.end() ? std::string() : found->second;
}

std::int64_t FileTransferController::ProgressRange() const {
  std::lock_guard guard(lock_);
  return range_;
}

std::int64_t FileTransferController::ProgressPosition() const {
  std::lock_guard guard(lock_);
  return position_;
}

int FileTransferController::PercentOf(std::int64_t position, std::int64_t range) {
  if (range <= 0) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(position * 100 / range, 0, 100));
}

int FileTransferController::ProgressPercent() const {
  std::lock_guard guard(lock_);
  return PercentOf(position_, range_);
}

void FileTransferController::SetChangeListener(std::function<void()> listener) {
  std::lock_guard guard(lock_);
  listener_ = std::move(listener);
}

void FileTransferController::Changed() {
  std::function<void()> listener;
  {
    std::lock_guard guard(lock_);
    listener = listener_;
  }
  if (listener) listener();
}

void FileTransferController::SetText(TransferControl control, std::string text) {
  {
    std::lock_guard guard(lock_);
    texts_[control] = std::move(text);
    progress_.shown &= ~TransferProgress::BitOf(control);  // the newer text is what the control shows
  }
  Changed();
}

void FileTransferController::SetProgress(const TransferProgress& progress, std::string_view status) {
  std::function<void()> listener;
  {
    std::lock_guard guard(lock_);
    progress_ = progress;
    if (!status.empty()) texts_[kControlStatus].assign(status);
    if (progress.moves_bar && progress.transmitted != last_position_asked_) {
      last_position_asked_ = progress.transmitted;
      position_ = std::min<std::int64_t>(progress.transmitted, range_);
    }
    listener = listener_;
  }
  if (listener) listener();
}

void FileTransferController::SetProgressRange(std::int64_t range) {
  {
    std::lock_guard guard(lock_);
    range_ = range;
    position_ = 0;
    last_position_asked_ = 0;
  }
  Changed();
}

void FileTransferController::SetProgressPos(std::int64_t position) {
  {
    std::lock_guard guard(lock_);
    if (position == last_position_asked_) return;
    last_position_asked_ = position;
    position_ = std::min(position, range_);
  }
  Changed();
}

int RunTransferHeadless(const TransferRequest& request, TransferResult& result) {
  FileTransferController controller(request);
  // Without a window nobody could cancel a transfer that did not start: it has failed.
  if (!controller.Start()) {
    result = controller.Result();
    return result.result_code;
  }
  // The dialog's timer ticks every second of real time.
  while (!controller.WaitFinished(std::chrono::milliseconds(1000))) controller.Tick();
  result = controller.Result();
  return result.result_code;
}
