// The database session's shared part: the steps that every link runs the same way between its
// own connect and login steps and its own disconnect: the negotiation (S3), the block
// announcement (S4), the data phase (S5) and the service end (S6), with the rules on the data-
// success flag, Flag1 and the download's side file. Each link's session builds its step table from
// its own rows and the rows this class gives, and supplies its differences through DatabaseLink.
#pragma once

#include <array>
#include <vector>
#include <string>
#include <string_view>

#include "engine/session/db_block_steps.h"
#include "engine/session/database_file.h"
#include "engine/session/negotiation.h"
#include "engine/session/session_link.h"
#include "engine/session/step_table.h"
#include "engine/zmodem/transfer_request.h"

class SessionHost;

// A link as the database session needs it beyond frames.
class DatabaseLink : public SessionLink {
 public:
  // The data phase's back-end: the link code (in the pacing inputs), the link's ZMODEM back-end
  // and, where the link has one, its FAST runner.
  [[nodiscard]] virtual TransferRequest DataPhaseLink() = 0;
  // Around each data phase (the serial links run their watch thread in between).
  virtual void BeginDataPhase() {}
  virtual void EndDataPhase() {}
  // After the step table, before the session's own end.
  virtual void Finish() {}
};

// What the shared rows say and where they lead.
struct SharedRowsForm {
  StepId negotiate;     // the ids of the four shared steps
  StepId confirm;
  StepId send;
  StepId finish;
  StepId on_failure;    // where a failed negotiation or block announcement goes
  StepId after_finish;  // where the service end leads
  std::string_view confirm_line;          // "DB confirming."
  std::string_view confirm_success_line;  // "DB confirming...Success"
  std::string_view confirm_failure_line;  // "DB confirming...Fail"
  std::string_view finish_line;           // "Finishing service."
};

// After a session: a download that did not replace the user's file is no success; a side file
// with nothing but its header is removed, and otherwise the status line says where the data that
// did arrive was kept.
void FinishDatabaseFile(DatabaseFile& file);

class DatabaseSession {
 public:
  DatabaseSession(SessionHost& host, DatabaseLink& link, const NegotiationForm& negotiation,
                  const DbConfirmForm& confirm);
  ~DatabaseSession();
  DatabaseSession(const DatabaseSession&) = delete;
  DatabaseSession& operator=(const DatabaseSession&) = delete;

  [[nodiscard]] std::array<StepRow, 4> SharedRows(const SharedRowsForm& form);

  // The whole session: an upload file that cannot be read stops it before the link is touched;
  // otherwise the step table of the link's rows before the shared four (the first of them starts
  // it), the shared rows worded by form and the link's rows after them, with a lost link going to
  // on_link_lost; then the link's Finish and the session's own.
  void Run(const SharedRowsForm& form, std::vector<StepRow> before, std::vector<StepRow> after, StepId on_link_lost);

  // Before the step table: an upload whose file cannot be read at all is refused before the
  // link is touched. False (with the reason in the status lines) when the session must not start.
  [[nodiscard]] bool FileReady();

 private:
  // After the step table: a download that did not replace the user's file is no success, and the
  // status line says where the data that did arrive was kept.
  void Finish();

  StepOutcome Negotiate();
  StepOutcome ConfirmBlock();
  StepOutcome SendData();
  StepOutcome FinishService();

  SessionHost& host_;
  DatabaseLink& link_;
  const NegotiationForm& negotiation_;
  const DbConfirmForm& confirm_;
  const int range_;
  DatabaseFile file_;
  DbBlock block_;
};
