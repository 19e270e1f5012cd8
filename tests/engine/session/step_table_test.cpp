// The step table skeleton, run over a table shaped like the serial session's (connect, access,
// DB confirm and send data alternating per block, finish, disconnect) with scripted outcomes:
// the line before each step, the success and failure lines, the alternative success path, and
// the link-lost test that skips a step (and its lines) for the given step.
#include "engine/session/step_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_links.h"
#include "logging/status_lines.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::Contains;

enum StepId { S1 = 1, S2, S4 = 4, S5, S6, S7 };

// Outcomes of each step's action, in order; success when a step's list runs out. Each action
// writes "[S<n>]" so the transcript shows where it ran between the step's lines.
class ScriptedSteps {
 public:
  explicit ScriptedSteps(std::map<int, std::deque<StepOutcome>> outcomes) : outcomes_(std::move(outcomes)) {}

  std::vector<SessionStep> Table() {
    return {
        {S1, false, "Connecting.", Action(S1), "Connecting...Success", S2, S2, "Connecting...Fail", kEndOfSteps},
        {S2, true, "Accessing.", Action(S2), "Accessing...Success", S4, S4, "Accessing...Fail", S7},
        {S4, true, "DB confirming.", Action(S4), "DB confirming...Success", S5, S6, "DB confirming...Fail", S7},
        {S5, true, "Sending data.", Action(S5), "Sending data...Success", S4, S4, "Sending data...Fail", S6},
        {S6, true, "Finishing service.", Action(S6), "", S7, S7, "", S7},
        {S7, false, "Disconnecting.", Action(S7), "Disconnecting...Success", kEndOfSteps, kEndOfSteps, "", kEndOfSteps},
    };
  }

 private:
  std::function<StepOutcome()> Action(int id) {
    return [this, id] {
      AddStatusLine("[S" + std::to_string(id) + "]");
      if (++actions_run_ > kRunaway) {
        ADD_FAILURE() << "the table keeps running";
        return StepOutcome::kFailure;
      }
      std::deque<StepOutcome>& left = outcomes_[id];
      if (left.empty()) return StepOutcome::kSuccess;
      const StepOutcome next = left.front();
      left.pop_front();
      return next;
    };
  }

  static constexpr int kRunaway = 50;  // far more steps than any scripted path takes
  std::map<int, std::deque<StepOutcome>> outcomes_;
  int actions_run_ = 0;
};

constexpr auto kOk = StepOutcome::kSuccess;
constexpr auto kFail = StepOutcome::kFailure;
constexpr auto kDone = StepOutcome::kAlternative;

using Lines = std::vector<std::string>;

const Lines kConnected{"Connecting.", "[S1]", "Connecting...Success"};
const Lines kAccessed{"Accessing.", "[S2]", "Accessing...Success"};
const Lines kBlockAnnounced{"DB confirming.", "[S4]", "DB confirming...Success"};
const Lines kBlockMoved{"Sending data.", "[S5]", "Sending data...Success"};
const Lines kFinished{"Finishing service.", "[S6]"};
const Lines kDisconnected{"Disconnecting.", "[S7]", "Disconnecting...Success"};

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(StepTableTest, RunsEachPathWithItsLines) {
  struct Case {
    const char* name;
    std::map<int, std::deque<StepOutcome>> outcomes;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"one block", {{S4, {kOk, kDone}}},
       Join({kConnected, kAccessed, kBlockAnnounced, kBlockMoved, kBlockAnnounced, kFinished, kDisconnected})},
      {"two blocks", {{S4, {kOk, kOk, kDone}}},
       Join({kConnected, kAccessed, kBlockAnnounced, kBlockMoved, kBlockAnnounced, kBlockMoved, kBlockAnnounced,
             kFinished, kDisconnected})},
      {"connect fails", {{S1, {kFail}}}, {"Connecting.", "[S1]", "Connecting...Fail"}},
      {"access fails", {{S2, {kFail}}},
       Join({kConnected, {"Accessing.", "[S2]", "Accessing...Fail"}, kDisconnected})},
      {"DB confirm fails", {{S4, {kFail}}},
       Join({kConnected, kAccessed, {"DB confirming.", "[S4]", "DB confirming...Fail"}, kDisconnected})},
      {"data phase fails", {{S4, {kOk}}, {S5, {kFail}}},
       Join({kConnected, kAccessed, kBlockAnnounced, {"Sending data.", "[S5]", "Sending data...Fail"}, kFinished,
             kDisconnected})},
      {"finishing fails", {{S4, {kOk, kDone}}, {S6, {kFail}}},
       Join({kConnected, kAccessed, kBlockAnnounced, kBlockMoved, kBlockAnnounced, kFinished, kDisconnected})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    ScriptedSteps steps(c.outcomes);
    const std::vector<SessionStep> table = steps.Table();

    RunStepTable(table, S1, link, S7);

    EXPECT_THAT(capture.Lines(), ElementsAreArray(c.lines));
    EXPECT_THAT(capture.Lines(), Not(Contains(""))) << "an empty closing line is not written";
  }
}

TEST(StepTableTest, LostLinkGoesToTheGivenStepWithoutTheSkippedStepsLines) {
  struct Case {
    const char* name;
    int lost_from;  // the link-lost test that finds the link gone (S2, S4, S5, S4, S6 test in turn)
    Lines lines;
    int lost_tests;
  };
  const std::vector<Case> cases = {
      {"before access", 1, Join({kConnected, kDisconnected}), 1},
      {"before DB confirm", 2, Join({kConnected, kAccessed, kDisconnected}), 2},
      {"before the data phase", 3, Join({kConnected, kAccessed, kBlockAnnounced, kDisconnected}), 3},
      {"before finishing", 5,
       Join({kConnected, kAccessed, kBlockAnnounced, kBlockMoved, kBlockAnnounced, kDisconnected}), 5},
      {"never", 0,
       Join({kConnected, kAccessed, kBlockAnnounced, kBlockMoved, kBlockAnnounced, kFinished, kDisconnected}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    link.LostFrom(c.lost_from);
    ScriptedSteps steps({{S4, {kOk, kDone}}});
    const std::vector<SessionStep> table = steps.Table();

    RunStepTable(table, S1, link, S7);

    EXPECT_THAT(capture.Lines(), ElementsAreArray(c.lines));
    EXPECT_EQ(link.LostTests(), c.lost_tests) << "connect and disconnect run without the test";
  }
}

TEST(StepTableTest, LostLinkAtTheFirstStepStillRunsTheDisconnect) {
  fakes::ScopedLineCapture capture;
  fakes::FakeSessionLink link;
  link.LostFrom(1);
  ScriptedSteps steps({});
  const std::vector<SessionStep> table = steps.Table();

  RunStepTable(table, S2, link, S7);

  EXPECT_THAT(capture.Lines(), ElementsAreArray(kDisconnected));
}

}  // namespace
