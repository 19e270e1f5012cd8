#include "engine/session/step_table.h"

#include <algorithm>

#include "engine/session/session_link.h"
#include "logging/status_lines.h"

namespace {

StepPath PathOn(StepOutcome when, std::string_view line, StepId next) {
  return StepPath{.when = when, .lines = {line, {}}, .next = next, .result = std::nullopt};
}

std::string Quoted(StepId id) { return "\"" + std::string(id.Name()) + "\""; }

void LineIfAny(std::string_view line) {
  if (!line.empty()) AddStatusLine(line);
}

}  // namespace

std::string_view OutcomeName(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::kSuccess:
      return "success";
    case StepOutcome::kAlternative:
      return "alternative";
    case StepOutcome::kFailure:
      return "failure";
    case StepOutcome::kRetry:
      return "retry";
  }
  return "unknown";
}

StepPath StepPath::Then(std::string_view line) const {
  StepPath path = *this;
  path.lines[1] = line;
  return path;
}

StepPath StepPath::Result(int code) const {
  StepPath path = *this;
  path.result = code;
  return path;
}

StepPath OnSuccess(std::string_view line, StepId next) { return PathOn(StepOutcome::kSuccess, line, next); }
StepPath OnAlternative(std::string_view line, StepId next) { return PathOn(StepOutcome::kAlternative, line, next); }
StepPath OnFailure(std::string_view line, StepId next) { return PathOn(StepOutcome::kFailure, line, next); }
StepPath OnRetry(std::string_view line, StepId next) { return PathOn(StepOutcome::kRetry, line, next); }

StepTable::StepTable(std::vector<StepRow> rows, StepId first, StepId on_link_lost)
    : rows_(std::move(rows)), first_(first), on_link_lost_(on_link_lost) {
  Check();
}

const StepRow* StepTable::Find(StepId id) const {
  const auto found = std::find_if(rows_.begin(), rows_.end(), [id](const StepRow& row) { return row.id == id; });
  return found == rows_.end() ? nullptr : &*found;
}

void StepTable::Check() {
  const auto known = [this](StepId id) { return id == kEndOfSteps || Find(id) != nullptr; };
  for (auto row = rows_.begin(); row != rows_.end(); ++row) {
    const std::string step = "step " + Quoted(row->id);
    if (row->id == kEndOfSteps) problems_.push_back(step + " bears the name of the table's end");
    if (std::find_if(rows_.begin(), row, [&](const StepRow& other) { return other.id == row->id; }) != row) {
      problems_.push_back(step + " is named twice");
    }
    if (!row->action) problems_.push_back(step + " has no action");
    if (row->paths.empty()) problems_.push_back(step + " has no way on");
    for (auto path = row->paths.begin(); path != row->paths.end(); ++path) {
      const std::string outcome(OutcomeName(path->when));
      if (std::find_if(row->paths.begin(), path, [&](const StepPath& other) { return other.when == path->when; }) !=
          path) {
        problems_.push_back(step + " has two paths on " + outcome);
      }
      if (!known(path->next)) problems_.push_back(step + " leads on " + outcome + " to unknown step " + Quoted(path->next));
    }
  }
  if (Find(first_) == nullptr) problems_.push_back("the first step " + Quoted(first_) + " is unknown");
  if (Find(on_link_lost_) == nullptr) problems_.push_back("the lost-link step " + Quoted(on_link_lost_) + " is unknown");
}

StepTableRun StepTable::Run(SessionLink& link) const {
  StepTableRun run;
  if (!problems_.empty()) {
    for (const std::string& problem : problems_) AddStatusLine("Step table refused: " + problem);
    run.refused = true;
    return run;
  }
  StepId next = first_;
  while (next != kEndOfSteps) {
    const StepRow& step = *Find(next);
    if (step.lost_test == LostTest::kYes && link.IsLinkLost()) {
      next = on_link_lost_;
      continue;
    }
    LineIfAny(step.line_before);
    const StepReport report = step.action();
    const auto path = std::find_if(step.paths.begin(), step.paths.end(),
                                   [&report](const StepPath& p) { return p.when == report.outcome; });
    if (path == step.paths.end()) {
      AddStatusLine("Step table stopped: step " + Quoted(step.id) + " has no path on " +
                    std::string(OutcomeName(report.outcome)));
      run.refused = true;
      return run;
    }
    for (std::string_view line : path->lines) LineIfAny(line);
    if (report.result) {
      run.result = report.result;
    } else if (path->result) {
      run.result = path->result;
    }
    next = path->next;
  }
  return run;
}
