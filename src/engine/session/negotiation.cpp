#include "engine/session/negotiation.h"

#include <array>

#include "engine/core/db_file_header.h"
#include "engine/core/file_write_failure.h"
#include "engine/core/frames.h"
#include "engine/host/session_host.h"
#include "engine/session/database_file.h"
#include "engine/session/db_file_check.h"
#include "engine/session/request_answer.h"
#include "engine/session/session_link.h"
#include "engine/session/session_state.h"
#include "engine/session/version_checks.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "platform/profile_keys.h"

namespace {

// A frame in the 64-byte window carries at most 59 payload bytes; the text holds them and a NUL.
constexpr std::size_t kPayloadTextSize = 60;

constexpr AwaitedFrame kNegoStart{CLASS_CONTROL, NEGO_START, 4};
constexpr AwaitedFrame kPasswordAck{CLASS_CONTROL, PASSWORD_ACK, 4};
constexpr AwaitedFrame kPasswordNack{CLASS_CONTROL, PASSWORD_NACK, 4};
constexpr AwaitedFrame kServiceAck{CLASS_CONTROL, SERVICE_ACK, 6};
constexpr AwaitedFrame kServiceNack{CLASS_CONTROL, SERVICE_NACK, 6};
constexpr AwaitedFrame kVersionInf{CLASS_CONTROL, VERSION_INF, 6};

// Refusals are shown in a message box; the negotiation fails once the user has closed it.
bool Refuse(SessionHost& host, std::string_view message) {
  host.Ask(message, AskButtons::kOk);
  return false;
}

void StoreVersionKinds(std::string_view version, const NegotiationForm& form) {
  platform::ProfileStore& profile = platform::Profile();
  if (const auto version_type = VersionTypeOf(version)) profile.Write(settings::kVersionType, *version_type);
  const int db_size_type = form.tcp_db_size_rule ? TcpDbSizeTypeOf(version, ChosenSystemKind())
                                                 : DbSizeTypeOf(version);
  profile.Write(settings::kDbSizeType, db_size_type);
}

bool MakeDownloadHeader(DatabaseFile& file, std::string_view version) {
  // The header is the side file's first content: the file is made new for it.
  if (!file.CreateSideFile()) {
    ReportFileWriteFailure(file.TargetPath() + kPartialDownloadSuffix, file.Error());
    AddStatusLine("Fail to make DB header file");
    return false;
  }
  CDBFileHeader header(file.WorkingPath());
  if (!header.WriteHeader(kProgramVersionText, std::string(version), header.DbBaseAddress(), header.DbSize())) {
    ReportFileWriteFailure(file.WorkingPath(), header.WriteErrorNumber());
    AddStatusLine("Fail to make DB header file");
    return false;
  }
  AddStatusLine("Success to make DB header file");
  return true;
}

}  // namespace

UploadFileVerdict CheckUploadDatabaseFile(SessionHost& host, const DatabaseFile& file, std::string_view version) {
  CDBFileHeader header(file.WorkingPath());
  if (!header.CheckFile()) {
    RefuseDbFile(header.WhyNot(), file.WorkingPath());
    return UploadFileVerdict::kInvalidHeader;
  }
  AddStatusLine("Selected DB file has valid header...");
  // A file whose version cannot be read cannot be checked against the exchange: refuse it.
  const std::optional<std::string> file_version = ReadFileExchangeVersion(file.WorkingPath());
  if (!file_version) {
    AddStatusLine("Selected DB file's version can't be read !!");
    return UploadFileVerdict::kInvalidHeader;
  }
  const std::string_view refusal = DbFileMismatchMessage(ChosenSystemKind(), *file_version, version);
  if (refusal.empty() || Refuse(host, refusal)) return UploadFileVerdict::kAccepted;
  return UploadFileVerdict::kOtherSystem;
}

bool AwaitNegotiationStart(SessionLink& link, const NegotiationForm& form) {
  if (link.IsLinkLost()) return false;
  if (AwaitOnce(link, kNegoStart)) {
    AddStatusLine("Nego_start was received");
    return true;
  }
  AddStatusLine(form.no_nego_start_line);
  return !form.nego_start_required;
}

bool ConfirmAdminPassword(SessionLink& link) {
  const RequestAnswer step{
      .request = BuildPasswordReq(g_AdminPassword),
      .sent_line = "..Password is being confirmed",
      .ack = kPasswordAck,
      .ack_line = " : Password was confirmed",
      .nack = kPasswordNack,
      .nack_line = " : Password-confirming fail!",
  };
  return RequestAndAwait(link, step).answer == Answer::kAck;
}

bool RequestService(SessionLink& link, std::uint8_t service, const NegotiationForm& form) {
  const RequestAnswer step{
      .request = BuildServiceReq(service),
      .sent_line = form.service_requested_line,
      .ack = kServiceAck,
      .ack_line = form.service_confirmed_line,
      .nack = kServiceNack,
      .nack_line = " : Service-confirming fail!",
  };
  return RequestAndAwait(link, step).answer == Answer::kAck;
}

std::optional<std::string> RequestVersion(SessionLink& link) {
  const RequestAnswer step{
      .request = BuildVersionReq(),
      .sent_line = "..Version is being requested",
      .ack = kVersionInf,
      .ack_line = {},
      .nack = std::nullopt,
      .nack_line = {},
  };
  const AnswerFrame reply = RequestAndAwait(link, step);
  if (reply.answer != Answer::kAck) return std::nullopt;
  std::array<char, kPayloadTextSize> text{};
  int length = 0;
  CopyFramePayload(std::span(reply.window).first(static_cast<std::size_t>(reply.length)), length, text);
  std::string version(text.data(), static_cast<std::size_t>(length));
  AddStatusLineF(" : Got version [%s]", EscapeOutsideText(version).c_str());
  g_strVersion.Set(version);
  return version;
}

bool AcceptExchangeVersion(SessionHost& host, const NegotiationForm& form, std::string_view version) {
  if (const std::string_view mismatch = SystemMismatchMessage(ChosenSystemKind(), version); !mismatch.empty()) {
    return Refuse(host, mismatch);
  }
  StoreVersionKinds(version, form);
  return true;
}

bool PrepareDatabaseFile(SessionHost& host, DatabaseFile& file, std::string_view version) {
  return file.IsDownload() ? MakeDownloadHeader(file, version)
                           : CheckUploadDatabaseFile(host, file, version) == UploadFileVerdict::kAccepted;
}

bool NegotiateDatabase(SessionLink& link, SessionHost& host, const NegotiationForm& form, DatabaseFile& file) {
  if (!AwaitNegotiationStart(link, form)) return false;
  if (!ConfirmAdminPassword(link)) return false;
  if (!RequestService(link, DbServiceCode(), form)) return false;
  const std::optional<std::string> version = RequestVersion(link);
  if (!version) return false;

  if (!AcceptExchangeVersion(host, form, *version) || !PrepareDatabaseFile(host, file, *version)) return false;

  g_nDBBlockIndex = 0;
  g_nDataFileOffset = 0;
  return true;
}
