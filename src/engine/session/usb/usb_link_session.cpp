#include "engine/session/usb/usb_link_session.h"

#include "engine/core/frame_dump.h"
#include "engine/host/session_host.h"
#include "engine/session/console_login.h"
#include "links/link_code.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

const UsbLinkTexts& DatabaseUsbTexts() {
  static const UsbLinkTexts texts{
      .connect = "Connecting to USB port.",
      .connect_success = "Connecting to USB port...Success",
      .connect_failure = "Connecting to USB port...Fail",
      .access = "Accessing system.",
      .access_success = "Accessing system...Success",
      .access_failure = "Accessing system...Fail",
      .disconnect = "Disconnecting USB Port.",
      .disconnect_success = "Disconnecting USB Port...Success",
  };
  return texts;
}

UsbLinkSession::UsbLinkSession(const UsbLinkTexts& texts, SessionHost& host)
    : texts_(texts), host_(host), console_password_(platform::Profile().Get(settings::kConsolePassword)) {
  // The console password travels as plain console text inside its wrapper and is masked wherever
  // it appears.
  SetDumpSecrets({console_password_});
}

UsbLinkSession::~UsbLinkSession() {
  line_.Close();
  SetDumpSecrets({});
}

// clang-format off
StepRow UsbLinkSession::ConnectRow(StepId id, StepId on_success, StepId on_failure) {
  return {id, LostTest::kNo, texts_.connect, [this] { return Connect(); }, {OnSuccess(texts_.connect_success, on_success), OnFailure(texts_.connect_failure, on_failure)}};
}

StepRow UsbLinkSession::DisconnectRow(StepId id) {
  return {id, LostTest::kNo, texts_.disconnect, [this] { return Disconnect(); }, {OnSuccess(texts_.disconnect_success, kEndOfSteps)}};
}
// clang-format on

// The console is pressed ENTER at once (nothing waits on a USB device from before); the pause
// before each prompt read, or the read's own wait, is the program's.
StepRow UsbLinkSession::AccessRow(StepId id, StepId on_success, StepId on_failure) {
  const platform::ProgramVariant& variant = platform::Variant();
  const ConsoleLoginForm form{
      .start = LoginStart::kEnter,
      .report_text_as_status = variant.reads_reported_as_status,
      .enter_send_limit = variant.console_enter_attempts,
      .enter_fail_line = variant.console_enter_fail_line,
      .cycle_pause = variant.usb_prompt_read_pause,
      .await_password_answer = true,
      .password_limit = kConsolePasswordLimit,
  };
  return ConsoleAccessRow(id, {texts_.access, texts_.access_success, texts_.access_failure}, frames_, form,
                          console_password_, on_success, on_failure);
}

StepOutcome UsbLinkSession::Connect() {
  return line_.Open([this] { host_.UsbRemoved(); }) ? StepOutcome::kSuccess : StepOutcome::kFailure;
}

StepOutcome UsbLinkSession::Disconnect() {
  line_.Close();
  return StepOutcome::kSuccess;
}

TransferRequest UsbLinkSession::DataPhaseLink() {
  TransferRequest request;
  request.pacing.link_code = LINK_USB;
  request.link = &line_.DataLink();
  request.fast_transfer = &fast_;
  return request;
}

// The exchange may start the transfer in the packet of its last answer: those bytes are the
// transfer's first.
void UsbLinkSession::BeginDataPhase() { line_.SetDataLinkFirstInput(frames_.TakeTail()); }

// The data link's reader stops before the session reads its next frame from the device.
void UsbLinkSession::EndDataPhase() { line_.EndDataPhase(); }
