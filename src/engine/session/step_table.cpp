#include "engine/session/step_table.h"

#include <algorithm>

#include "engine/session/session_link.h"
#include "logging/status_lines.h"

namespace {

const SessionStep* FindStep(std::span<const SessionStep> steps, int id) {
  const auto found = std::find_if(steps.begin(), steps.end(), [id](const SessionStep& s) { return s.id == id; });
  return found == steps.end() ? nullptr : &*found;
}

void LineIfAny(std::string_view line) {
  if (!line.empty()) AddStatusLine(line);
}

}  // namespace

void RunStepTable(std::span<const SessionStep> steps, int first, SessionLink& link, int on_link_lost) {
  int next = first;
  while (next != kEndOfSteps) {
    const SessionStep* step = FindStep(steps, next);
    if (step == nullptr) return;
    if (step->lost_test && link.IsLinkLost()) {
      next = on_link_lost;
      continue;
    }
    LineIfAny(step->line_before);
    switch (step->action()) {
      case StepOutcome::kSuccess:
        LineIfAny(step->success_line);
        next = step->on_success;
        break;
      case StepOutcome::kAlternative:
        LineIfAny(step->success_line);
        next = step->on_alternative;
        break;
      case StepOutcome::kFailure:
        LineIfAny(step->failure_line);
        next = step->on_failure;
        break;
    }
  }
}
