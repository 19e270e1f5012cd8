// The step table that every session is written as: each row names its step, whether the
// link-lost test runs before it, the status line before it, its action, and for success and failure
// the status line and the next step. A step that can succeed in two ways (the DB confirm step: a
// block announced, or the range done) names a second next step for its alternative success.
//
// Rows whose action writes its own closing lines (because something must happen between the line
// and the next step) leave the closing lines empty.
#pragma once

#include <functional>
#include <span>
#include <string_view>

class SessionLink;

enum class StepOutcome { kFailure, kSuccess, kAlternative };

inline constexpr int kEndOfSteps = -1;

struct SessionStep {
  int id;
  bool lost_test;
  std::string_view line_before;
  std::function<StepOutcome()> action;
  std::string_view success_line;
  int on_success;
  int on_alternative;
  std::string_view failure_line;
  int on_failure;
};

// Runs the table from the step first until a next step is kEndOfSteps. When the link-lost test
// before a step finds the link gone, the table goes on at on_link_lost instead.
void RunStepTable(std::span<const SessionStep> steps, int first, SessionLink& link, int on_link_lost);
