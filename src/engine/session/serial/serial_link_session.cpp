#include "engine/session/serial/serial_link_session.h"

#include <vector>

#include "engine/core/frame_dump.h"
#include "engine/core/session_buffers.h"
#include "engine/session/console_login.h"
#include "engine/session/session_state.h"
#include "links/modem_comm.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

const SerialLinkTexts& DatabaseSerialTexts() {
  static const SerialLinkTexts texts{
      .connect = "Connecting to Serial port.",
      .connect_success = "Connecting to Serial port...Success",
      .connect_failure = "Connecting to Serial port...Fail",
      .access = "Accessing system.",
      .access_success = "Accessing system...Success",
      .access_failure = "Accessing system...Fail",
      .disconnect = "Disconnecting Serial Port.",
      .disconnect_success = "Disconnecting Serial Port...Success",
  };
  return texts;
}

SerialLinkSession::SerialLinkSession(const SerialLinkTexts& texts)
    : texts_(texts),
      modem_link_(platform::Profile().Get(settings::kConnectionType) == settings::kConnectionModem),
      console_password_(platform::Profile().Get(settings::kConsolePassword)),
      line_(modem_link_ ? &g_bModemConnected : nullptr),
      frames_(line_) {
  // The console password travels as plain console text and is masked wherever it appears.
  SetDumpSecrets({console_password_});
}

SerialLinkSession::~SerialLinkSession() { SetDumpSecrets({}); }

// clang-format off
StepRow SerialLinkSession::ConnectRow(StepId id, StepId on_success, StepId on_failure) {
  return {id, LostTest::kNo, texts_.connect, [this] { return Connect(); }, {OnSuccess(texts_.connect_success, on_success), OnFailure(texts_.connect_failure, on_failure)}};
}

StepRow SerialLinkSession::DisconnectRow(StepId id) {
  return {id, LostTest::kNo, texts_.disconnect, [this] { return Disconnect(); }, {OnSuccess(texts_.disconnect_success, kEndOfSteps)}};
}
// clang-format on

StepRow SerialLinkSession::AccessRow(StepId id, StepId on_success, StepId on_failure) {
  const platform::ProgramVariant& variant = platform::Variant();
  const ConsoleLoginForm form{
      .start = modem_link_ ? LoginStart::kPrompt : LoginStart::kDiscard,
      .report_text_as_status = variant.reads_reported_as_status,
      .enter_send_limit = variant.console_enter_attempts,
      .enter_fail_line = variant.console_enter_fail_line,
      .await_password_answer = true,
  };
  return ConsoleAccessRow(id, {texts_.access, texts_.access_success, texts_.access_failure}, frames_, form,
                          console_password_, on_success, on_failure);
}

StepOutcome SerialLinkSession::Connect() {
  return line_.Open(std::to_string(g_nPortIndex + 1), g_nBaudIndex) ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

StepOutcome SerialLinkSession::Disconnect() {
  line_.Close();
  return StepOutcome::kSuccess;
}

TransferRequest SerialLinkSession::DataPhaseLink() {
  TransferRequest request;
  request.pacing.link_code = modem_link_ ? LINK_MODEM : LINK_SERIAL;
  request.link = &line_.DataLink();
  return request;
}

// The exchange may start the transfer at once: what arrived behind its last answer is the
// transfer's first bytes and goes ahead of everything the watch thread reads. A program without
// the receive queue lets the transfer read the port itself.
void SerialLinkSession::BeginDataPhase() {
  frames_.FlushReadDumps();
  if (!platform::Variant().has_receive_queue) return;
  std::vector<std::uint8_t> earlier(static_cast<std::size_t>(g_RecvBuffer.Count()));
  earlier.resize(static_cast<std::size_t>(g_RecvBuffer.Take(earlier)));
  line_.BeginDataPhase(std::move(earlier));
}
