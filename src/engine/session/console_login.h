// The console login that precedes the negotiation on the serial, modem and USB links: the PC
// presses ENTER until the exchange's console shows its "PASSWORD: " prompt, then types the console
// password and ENTER. The prompt may arrive in pieces and between other console output: it is
// found as an ordered subsequence of everything received while waiting.
//
// The console answers a wrong password with its prompt again and a right one with the negotiation's
// first frame; a link whose form asks for it waits for that answer, so that a refused password ends
// the login as failed instead of passing for success.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/session/step_table.h"
#include "platform/clock.h"

inline constexpr std::string_view kConsolePrompt = "PASSWORD: ";

// Follows the prompt through the received console text, one byte at a time.
class PromptMatcher {
 public:
  // True once every prompt character has been seen, in order.
  bool Feed(std::string_view text);

 private:
  std::size_t matched_ = 0;
};

// What the login needs of a link.
class ConsoleLink {
 public:
  virtual ~ConsoleLink() = default;
  [[nodiscard]] virtual bool IsLinkLost() = 0;
  // Drops whatever the link has received so far.
  virtual void DiscardReceived() = 0;
  // Types console text (ENTER alone, or the password and ENTER).
  [[nodiscard]] virtual bool SendConsoleText(std::string_view text) = 0;
  // One read of console output for the prompt wait: the text (empty when nothing came), or nothing
  // at all when the wait must end as failed.
  [[nodiscard]] virtual std::optional<std::string> ReadConsoleText() = 0;
  // Gives back what the login read after the password: it belongs to whatever reads the link next
  // (the negotiation's first frame may be in it).
  virtual void PutBack(std::string_view received) = 0;
};

// Where the login starts: the serial link first drops what it received, USB presses ENTER at
// once, and a modem call that has just connected waits for the prompt the console shows by itself.
enum class LoginStart { kDiscard, kEnter, kPrompt };

// ENTER that cannot be sent this many times in a row ends the login.
inline constexpr int kEnterSendLimit = 3;

struct ConsoleLoginForm {
  LoginStart start;
  bool report_text_as_status;  // unmatched console text as status lines instead of trace lines
  int enter_send_limit = kEnterSendLimit;
  std::string_view enter_fail_line = "..sending ENTER fail";
  platform::Millis cycle_pause{500};  // before each read of the prompt wait
  // After the password: wait for the console's answer and fail on the prompt shown again.
  bool await_password_answer = false;
  // Above 0: a password longer than this, or with a byte that is not printable ASCII, cannot be
  // typed on this link and ends the login before anything is sent.
  std::size_t password_limit = 0;
};

[[nodiscard]] bool ConsoleLogin(ConsoleLink& link, const ConsoleLoginForm& form, std::string_view console_password);

// The status lines of a link's access step.
struct ConsoleAccessTexts {
  std::string_view access;
  std::string_view success;
  std::string_view failure;
};

// The access step of a link whose session starts at the exchange's console: the console login,
// with the link-lost test before it. The link and the password must outlive the row.
[[nodiscard]] StepRow ConsoleAccessRow(StepId id, const ConsoleAccessTexts& texts, ConsoleLink& link,
                                       const ConsoleLoginForm& form, std::string_view console_password,
                                       StepId on_success, StepId on_failure);
