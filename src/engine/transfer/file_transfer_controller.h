// FileTransferController: the file-transferring dialog without its widgets. It holds what the
// dialog shows (every control's text, the progress bar's range and position, the elapsed time),
// starts the transfer when the dialog opens, counts the seconds, and runs the cancel sequence. The
// Qt dialog shows it; headless, RunTransferHeadless runs it without a window.
//
// Threads: the transfer thread writes the texts, the counting controls' numbers and the bar
// (TransferView); the dialog's thread reads them (the numbers formatted as it reads), ticks and
// cancels. Finish is signalled once, when the transfer thread ends or a
// cancel is taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "platform/event.h"

class FileTransferController final : public TransferView {
 public:
  explicit FileTransferController(const TransferRequest& request);
  ~FileTransferController() override;

  // The dialog has opened: the start command. False when the transfer could not start (no link):
  // then no thread runs and only a cancel ends the dialog.
  bool Start();
  // The dialog's one-second timer.
  void Tick();
  // Cancel (button, Esc, close box). False when it is not taken: on a link whose call is down
  // (the modem call) the transfer ends by itself. Otherwise the transfer thread is ended and joined first,
  // then the cancel bytes go out and the file is closed.
  bool Cancel();

  [[nodiscard]] bool WaitFinished(std::chrono::milliseconds timeout);
  [[nodiscard]] bool Finished() const { return finished_.IsSet(); }
  // The outcome for the session; once finished.
  [[nodiscard]] TransferResult Result() const;

  // What the dialog shows.
  [[nodiscard]] std::string Text(TransferControl control) const;
  [[nodiscard]] std::int64_t ProgressRange() const;
  [[nodiscard]] std::int64_t ProgressPosition() const;
  // The percentage the bar draws: 0 to 100, 0 for an empty range.
  [[nodiscard]] int ProgressPercent() const;
  [[nodiscard]] static int PercentOf(std::int64_t position, std::int64_t range);
  // "%02d:%02d.%02ld" of a count of seconds.
  [[nodiscard]] static std::string ElapsedText(long seconds);

  // Called on the writing thread after every change, once per change (the Qt dialog asks its thread
  // to redraw).
  void SetChangeListener(std::function<void()> listener);

  // TransferView.
  void SetText(TransferControl control, std::string text) override;
  void SetProgress(const TransferProgress& progress, std::string_view status) override;
  void SetProgressRange(std::int64_t range) override;
  void SetProgressPos(std::int64_t position) override;

 private:
  void Changed();

  const TransferRequest request_;
  mutable std::mutex lock_;
  std::map<TransferControl, std::string> texts_;
  // The counting controls' numbers; a control they show overrides its text.
  TransferProgress progress_;
  std::int64_t range_ = 100;
  std::int64_t position_ = 0;
  std::int64_t last_position_asked_ = 0;
  long elapsed_seconds_ = 0;
  std::function<void()> listener_;
  platform::Event finished_{platform::Event::Mode::kManualReset};
  CZmodem zmodem_;
};

// Runs one data phase without a window; returns the result code.
int RunTransferHeadless(const TransferRequest& request, TransferResult& result);
