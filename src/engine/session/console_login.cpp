#include "engine/session/console_login.h"

#include <algorithm>

#include "engine/core/masked_read_log.h"
#include "engine/session/session_state.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/program_variant.h"

namespace {

using platform::Millis;

constexpr int kPromptCycles = 7;
constexpr int kPromptWaitLimit = 3;
constexpr Millis kLoginPause{1000};
// The start byte of a maintenance frame.
constexpr char kFrameStart = 0x02;

bool WaitForPrompt(ConsoleLink& link, const ConsoleLoginForm& form) {
  PromptMatcher matcher;
  // The console text of the wait, masked as one text: the wait's end writes what is held back.
  MaskedReadLog shown(MaskedReadLog::Form::kText, {}, [&form](std::string_view line) {
    if (form.report_text_as_status) {
      AddStatusLine(line);
    } else {
      WriteTrace(line);
    }
  });
  for (int cycle = 1; cycle <= kPromptCycles; ++cycle) {
    platform::Pause(form.cycle_pause);
    const std::optional<std::string> text = link.ReadConsoleText();
    if (!text) return false;
    if (text->empty()) {
      if (cycle % 2 == 0) AddStatusLine(". ");
      continue;
    }
    if (matcher.Feed(*text)) return true;
    shown.Add({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
  }
  return false;
}

// The console's answer to the password. A refused password brings the prompt back at once; a right
// one brings the negotiation's first frame, which ends the wait as soon as its start byte shows.
// An exchange that sends no such frame is taken to have accepted the password after as long as a
// prompt wait. What was read goes back to the link for the negotiation.
bool PasswordRefused(ConsoleLink& link, const ConsoleLoginForm& form) {
  std::string received;
  bool refused = false;
  for (int cycle = 1; cycle <= kPromptCycles && !refused; ++cycle) {
    platform::Pause(form.cycle_pause);
    const std::optional<std::string> text = link.ReadConsoleText();
    if (!text) break;
    received += *text;
    const std::size_t frame = received.find(kFrameStart);
    refused = std::string_view(received).substr(0, frame).find(kConsolePrompt) != std::string_view::npos;
    if (frame != std::string::npos) break;
  }
  if (!received.empty()) link.PutBack(received);
  return refused;
}

// Says where the technician sets the console password (never the password itself).
std::string PasswordRefusedReason() {
  const platform::ProgramVariant& variant = platform::Variant();
  return FormatText(
      "Console password was not accepted : set the right one as Password in section [Console] of ~/.config/%.*s/%.*s.ini",
      static_cast<int>(variant.organisation.size()), variant.organisation.data(), static_cast<int>(variant.title.size()),
      variant.title.data());
}

enum class LoginStep { kDiscard, kEnter, kPrompt, kPassword };

bool IsTypable(std::string_view password, std::size_t limit) {
  return password.size() <= limit &&
         std::all_of(password.begin(), password.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

LoginStep FirstStep(LoginStart start) {
  switch (start) {
    case LoginStart::kDiscard: return LoginStep::kDiscard;
    case LoginStart::kEnter: return LoginStep::kEnter;
    case LoginStart::kPrompt: return LoginStep::kPrompt;
  }
  return LoginStep::kDiscard;
}

}  // namespace

bool PromptMatcher::Feed(std::string_view text) {
  for (const char c : text) {
    if (matched_ < kConsolePrompt.size() && c == kConsolePrompt[matched_]) ++matched_;
  }
  return matched_ == kConsolePrompt.size();
}

bool ConsoleLogin(ConsoleLink& link, const ConsoleLoginForm& form, std::string_view console_password) {
  platform::Pause(kLoginPause);
  if (console_password.empty()) {
    AddStatusLine("..console password is not configured");
    return false;
  }
  if (form.password_limit > 0 && !IsTypable(console_password, form.password_limit)) {
    AddStatusLine("..console password is not valid");
    return false;
  }
  int failed_enters = 0;
  int failed_waits = 0;
  LoginStep step = FirstStep(form.start);
  while (true) {
    if (step != LoginStep::kDiscard && link.IsLinkLost()) return false;
    switch (step) {
      case LoginStep::kDiscard:
        link.DiscardReceived();
        step = LoginStep::kEnter;
        break;
      case LoginStep::kEnter:
        if (link.SendConsoleText("\r")) {
          AddStatusLine("..ENTER was send");
          failed_enters = 0;
          step = LoginStep::kPrompt;
        } else if (++failed_enters >= form.enter_send_limit) {
          AddStatusLine(form.enter_fail_line);
          return false;
        }
        break;
      case LoginStep::kPrompt:
        if (WaitForPrompt(link, form)) {
          AddStatusLine("..strings were received");
          step = LoginStep::kPassword;
        } else if (++failed_waits >= kPromptWaitLimit) {
          AddStatusLine(" : Fail to receive characters");
          return false;
        } else {
          step = LoginStep::kEnter;
        }
        break;
      case LoginStep::kPassword: {
        std::string typed(console_password);
        typed.push_back('\r');
        if (!link.SendConsoleText(typed)) {
          AddStatusLine("..sending password fail");
          return false;
        }
        AddStatusLine("..Password and ENTER were send");
        if (form.await_password_answer && PasswordRefused(link, form)) {
          // On a line of its own in the monitor (the lines before it continue one line), and named
          // in the failure report.
          const std::string reason = PasswordRefusedReason();
          AddStatusLineOnOwnLine(".." + reason);
          g_strFailureReason.Set(reason);
          return false;
        }
        return true;
      }
    }
  }
}

// clang-format off
StepRow ConsoleAccessRow(StepId id, const ConsoleAccessTexts& texts, ConsoleLink& link, const ConsoleLoginForm& form,
                         std::string_view console_password, StepId on_success, StepId on_failure) {
  return {id, LostTest::kYes, texts.access, [&link, form, console_password] { return ConsoleLogin(link, form, console_password) ? StepOutcome::kSuccess : StepOutcome::kFailure; }, {OnSuccess(texts.success, on_success), OnFailure(texts.failure, on_failure)}};
}
// clang-format on
