// The step table that every session is written as. Each row names its step, says whether the
// link-lost test runs before it, gives the status line before it and its action, and lists the
// paths the step can take: for each outcome of the action, the status lines that close the step,
// the next step and, where the session ends with a result per step, the result code.
//
// An action may choose among several outcomes: the DB confirm step succeeds in two ways (a block
// announced, or the range done), and a verification that fails either gives up or asks for a
// restart and goes round again. Rows whose action writes its own closing lines (because something
// must happen between the line and the next step) leave the closing lines empty.
//
// A table is checked once, when it is made: a next step that no row names, two rows with one name,
// or a row with two paths for one outcome makes the table refuse to run. A broken table says so in
// the status lines and runs no step at all, instead of ending quietly half-way.
//
// Tables are made and run on the session's thread.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SessionLink;

// The name of a step ("S4 DB confirm"). Two ids are one step when their names are equal.
class StepId {
 public:
  constexpr explicit StepId(std::string_view name) : name_(name) {}
  [[nodiscard]] constexpr std::string_view Name() const { return name_; }
  friend constexpr bool operator==(StepId a, StepId b) { return a.name_ == b.name_; }

 private:
  std::string_view name_;
};

// The next step of a path that ends the table. No row may bear this name.
inline constexpr StepId kEndOfSteps{"end"};

// What an action reports. A row lists a path for each outcome its action can give.
enum class StepOutcome {
  kSuccess,
  kAlternative,  // a second way to succeed (the DB confirm step's "range done")
  kFailure,
  kRetry,        // a failure that goes round again (a verification that asks for a restart)
};

[[nodiscard]] std::string_view OutcomeName(StepOutcome outcome);

// What an action gives back: its outcome and, where only the step knows which of several results
// its failure is (a NACK, a silence, a lost line), that result code, which then stands instead of
// the path's own. Made from a bare outcome without ado, so most actions return just that.
struct StepReport {
  StepReport(StepOutcome what) : outcome(what) {}  // implicit on purpose
  StepReport(StepOutcome what, int code) : outcome(what), result(code) {}

  StepOutcome outcome;
  std::optional<int> result;
};

// Where a step goes on one outcome: up to two closing status lines (an empty one is not written),
// the next step, and the session result this path sets.
struct StepPath {
  StepOutcome when;
  std::array<std::string_view, 2> lines;
  StepId next;
  std::optional<int> result;

  // A second closing line, written after the first.
  [[nodiscard]] StepPath Then(std::string_view line) const;
  // The session result that taking this path sets (unless the action reported its own).
  [[nodiscard]] StepPath Result(int code) const;
};

[[nodiscard]] StepPath OnSuccess(std::string_view line, StepId next);
[[nodiscard]] StepPath OnAlternative(std::string_view line, StepId next);
[[nodiscard]] StepPath OnFailure(std::string_view line, StepId next);
[[nodiscard]] StepPath OnRetry(std::string_view line, StepId next);

enum class LostTest { kNo, kYes };

struct StepRow {
  StepId id;
  LostTest lost_test;
  std::string_view line_before;  // empty: none
  std::function<StepReport()> action;
  std::vector<StepPath> paths;
};

// How a run ended.
struct StepTableRun {
  // True when the table was refused before its first step, or a step's action gave an outcome its
  // row has no path for (the run stopped there). The status lines say why.
  bool refused = false;
  // The result code of the last step that set one (its action's, else its path's).
  std::optional<int> result;
};

class StepTable {
 public:
  // Checks the table: every next step, the first step and the step a lost link leads to must be
  // rows of the table, each row name and each outcome within a row must be unique.
  StepTable(std::vector<StepRow> rows, StepId first, StepId on_link_lost);

  // What is wrong with the table, one line per fault naming the step; empty when it is sound.
  [[nodiscard]] const std::vector<std::string>& Problems() const { return problems_; }

  // Runs from the first step until a path leads to kEndOfSteps. Before each step marked for it the
  // link-lost test runs; when the link is gone the table goes on at on_link_lost instead. A table
  // with problems writes each as a status line and runs nothing.
  [[nodiscard]] StepTableRun Run(SessionLink& link) const;

 private:
  [[nodiscard]] const StepRow* Find(StepId id) const;
  void Check();

  std::vector<StepRow> rows_;
  StepId first_;
  StepId on_link_lost_;
  std::vector<std::string> problems_;
};
