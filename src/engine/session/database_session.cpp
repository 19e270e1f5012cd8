#include "engine/session/database_session.h"

#include "engine/session/db_file_check.h"
#include "engine/session/session_state.h"
#include "engine/session/transfer_inputs.h"
#include "engine/session/transfer_runner.h"
#include "logging/status_lines.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"

namespace {

constexpr platform::Millis kBeforeDataPause{1000};
constexpr platform::Millis kAfterDataPause{2000};

}  // namespace

DatabaseSession::DatabaseSession(SessionHost& host, DatabaseLink& link, const NegotiationForm& negotiation,
                                 const DbConfirmForm& confirm)
    : host_(host),
      link_(link),
      negotiation_(negotiation),
      confirm_(confirm),
      range_(platform::Profile().Get(settings::kDbRange)),
      file_(g_strDBFilePath, g_nUpDownSelect.load() == 1) {}

DatabaseSession::~DatabaseSession() = default;

std::array<SessionStep, 4> DatabaseSession::SharedRows(const SharedRowsForm& form) {
  return {
      SessionStep{.id = form.negotiate,
                  .lost_test = true,
                  .line_before = "Negotiating.",
                  .action = [this] { return Negotiate(); },
                  .success_line = "Negotiating...Success",
                  .on_success = form.confirm,
                  .on_alternative = form.confirm,
                  .failure_line = "Negotiating...Fail",
                  .on_failure = form.on_failure},
      // Success announces a block (on to the data phase); the alternative success is the range done.
      SessionStep{.id = form.confirm,
                  .lost_test = true,
                  .line_before = form.confirm_line,
                  .action = [this] { return ConfirmBlock(); },
                  .success_line = form.confirm_success_line,
                  .on_success = form.send,
                  .on_alternative = form.finish,
                  .failure_line = form.confirm_failure_line,
                  .on_failure = form.on_failure},
      // The data phase writes its own closing line: the link's data phase ends after it.
      SessionStep{.id = form.send,
                  .lost_test = true,
                  .line_before = "Sending data.",
                  .action = [this] { return SendData(); },
                  .success_line = {},
                  .on_success = form.confirm,
                  .on_alternative = form.confirm,
                  .failure_line = {},
                  .on_failure = form.finish},
      SessionStep{.id = form.finish,
                  .lost_test = true,
                  .line_before = form.finish_line,
                  .action = [this] { return FinishService(); },
                  .success_line = {},
                  .on_success = form.after_finish,
                  .on_alternative = form.after_finish,
                  .failure_line = {},
                  .on_failure = form.after_finish},
  };
}

StepOutcome DatabaseSession::Negotiate() {
  if (!NegotiateDatabase(link_, host_, negotiation_, file_)) return StepOutcome::kFailure;
  block_ = DbBlock{};
  return StepOutcome::kSuccess;
}

StepOutcome DatabaseSession::ConfirmBlock() {
  const StepOutcome outcome = ConfirmDbBlock(link_, confirm_, file_, range_, block_);
  // A block announced, or a failure, leaves no data phase succeeded yet; the range done keeps the
  // outcome of the last data phase for the service end and the report.
  if (outcome != StepOutcome::kAlternative) g_bDataSuccess = false;
  return outcome;
}

StepOutcome DatabaseSession::SendData() {
  link_.BeginDataPhase();
  platform::Pause(kBeforeDataPause);
  TransferRequest request = link_.DataPhaseLink();
  FillTransferInputs(request, !file_.IsDownload());
  request.path = file_.WorkingPath();
  request.block_offset = block_.file_offset;
  request.block_size = block_.size;
  TransferResult result;
  const int code = file_.IsDownload() ? ReceiveFileZmodem(host_, request, result) : SendFileZmodem(host_, request, result);
  const bool succeeded = code == kTransferOk;
  AddStatusLine(succeeded ? "Sending data...Success" : "Sending data...Fail");
  g_bDataSuccess = succeeded;
  if (!succeeded && file_.IsDownload()) ResetFlag1AfterFailedDownload(file_, range_);
  link_.EndDataPhase();
  platform::Pause(kAfterDataPause);
  return succeeded ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

StepOutcome DatabaseSession::FinishService() {
  ::FinishService(link_, DbServiceCode(), ResetAfterService());
  return StepOutcome::kSuccess;
}

bool DatabaseSession::FileReady() {
  if (file_.IsDownload() || UploadFileReadable(file_.WorkingPath())) return true;
  g_bDataSuccess = false;
  return false;
}

void DatabaseSession::Finish() {
  if (!file_.IsDownload() || file_.Committed()) return;
  g_bDataSuccess = false;
  // The user's file is as it was; what did arrive is kept, and the technician is told where.
  if (file_.HasSideFile()) AddStatusLineF("DB file was not replaced : partial data was kept in %s", file_.WorkingPath().c_str());
}
