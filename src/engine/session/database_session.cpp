#include "engine/session/database_session.h"

#include "engine/core/db_file_header.h"
#include "engine/session/data_phase.h"
#include "engine/session/db_file_check.h"
#include "engine/session/session_state.h"
#include "logging/outside_text.h"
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

std::array<StepRow, 4> DatabaseSession::SharedRows(const SharedRowsForm& form) {
  // The data phase and the service end write their own closing lines: the link's data phase ends
  // after the data phase's line. The DB confirm step's alternative success is the range done.
  // clang-format off
  return {
      StepRow{form.negotiate, LostTest::kYes, "Negotiating.", [this] { return Negotiate(); }, {OnSuccess("Negotiating...Success", form.confirm), OnFailure("Negotiating...Fail", form.on_failure)}},
      StepRow{form.confirm, LostTest::kYes, form.confirm_line, [this] { return ConfirmBlock(); }, {OnSuccess(form.confirm_success_line, form.send), OnAlternative(form.confirm_success_line, form.finish), OnFailure(form.confirm_failure_line, form.on_failure)}},
      StepRow{form.send, LostTest::kYes, "Sending data.", [this] { return SendData(); }, {OnSuccess({}, form.confirm), OnFailure({}, form.finish)}},
      StepRow{form.finish, LostTest::kYes, form.finish_line, [this] { return FinishService(); }, {OnSuccess({}, form.after_finish)}},
  };
  // clang-format on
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
  const int code = TransferOverLink(host_, link_, !file_.IsDownload(),
                                    {.path = file_.WorkingPath(), .block_offset = block_.file_offset, .block_size = block_.size});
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

void DatabaseSession::Run(const SharedRowsForm& form, std::vector<StepRow> before, std::vector<StepRow> after,
                          StepId on_link_lost) {
  if (!FileReady()) return;
  const StepId first = before.front().id;
  std::vector<StepRow> rows = std::move(before);
  for (StepRow& row : SharedRows(form)) rows.push_back(std::move(row));
  for (StepRow& row : after) rows.push_back(std::move(row));
  const StepTable table(std::move(rows), first, on_link_lost);
  if (table.Run(link_).refused) g_bDataSuccess = false;
  link_.Finish();
  Finish();
}

bool DatabaseSession::FileReady() {
  if (file_.IsDownload() ? DownloadTargetUsable(file_.UserPath()) : UploadFileReadable(file_.WorkingPath())) return true;
  g_bDataSuccess = false;
  return false;
}

void DatabaseSession::Finish() { FinishDatabaseFile(file_); }

void FinishDatabaseFile(DatabaseFile& file) {
  if (!file.IsDownload() || file.Committed()) return;
  g_bDataSuccess = false;
  // The user's file is as it was. A side file that holds only its header goes; what did arrive is
  // kept, and the technician is told where.
  if (file.DiscardSideFileWithoutData(kDbHeaderSize) || !file.HasSideFile()) return;
  AddStatusLineF("DB file was not replaced : partial data was kept in %s", EscapeOutsideText(file.WorkingPath()).c_str());
  // The newest partial data is all a technician needs: failed attempts in a row must not fill the
  // disk with one database each.
  for (const std::string& older : file.RemoveOlderSideFiles()) {
    AddStatusLineF("Older partial data was removed : %s", EscapeOutsideText(older).c_str());
  }
}
