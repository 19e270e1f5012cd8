// The step table skeleton, run over a table shaped like the serial session's (connect, access,
// DB confirm and send data alternating per block, finish, disconnect) with scripted outcomes:
// the line before each step, the success and failure lines, the alternative success path, and
// the link-lost test that skips a step (and its lines) for the given step. Then the checks that
// refuse a broken table before it runs, a step with two ways to fail, and result codes.
#include "engine/session/step_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_links.h"
#include "logging/status_lines.h"

namespace step_table_test {

using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::Contains;

constexpr StepId S1{"S1 Connect"};
constexpr StepId S2{"S2 Access"};
constexpr StepId S4{"S4 DB confirm"};
constexpr StepId S5{"S5 Send data"};
constexpr StepId S6{"S6 Finish service"};
constexpr StepId S7{"S7 Disconnect"};

struct ByName {
  bool operator()(StepId a, StepId b) const { return a.Name() < b.Name(); }
};
using Outcomes = std::map<StepId, std::deque<StepOutcome>, ByName>;

// Outcomes of each step's action, in order; success when a step's list runs out. Each action
// writes "[S<n>]" so the transcript shows where it ran between the step's lines.
class ScriptedSteps {
 public:
  explicit ScriptedSteps(Outcomes outcomes) : outcomes_(std::move(outcomes)) {}

  std::vector<StepRow> Rows() {
    // clang-format off
    return {
        {S1, LostTest::kNo, "Connecting.", Action(S1), {OnSuccess("Connecting...Success", S2), OnFailure("Connecting...Fail", kEndOfSteps)}},
        {S2, LostTest::kYes, "Accessing.", Action(S2), {OnSuccess("Accessing...Success", S4), OnFailure("Accessing...Fail", S7)}},
        {S4, LostTest::kYes, "DB confirming.", Action(S4), {OnSuccess("DB confirming...Success", S5), OnAlternative("DB confirming...Success", S6), OnFailure("DB confirming...Fail", S7)}},
        {S5, LostTest::kYes, "Sending data.", Action(S5), {OnSuccess("Sending data...Success", S4), OnFailure("Sending data...Fail", S6)}},
        {S6, LostTest::kYes, "Finishing service.", Action(S6), {OnSuccess("", S7), OnFailure("", S7)}},
        {S7, LostTest::kNo, "Disconnecting.", Action(S7), {OnSuccess("Disconnecting...Success", kEndOfSteps)}},
    };
    // clang-format on
  }

  std::function<StepReport()> Action(StepId id) {
    return [this, id] {
      AddStatusLine("[" + std::string(id.Name().substr(0, 2)) + "]");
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

  [[nodiscard]] int ActionsRun() const { return actions_run_; }

 private:
  static constexpr int kRunaway = 50;  // far more steps than any scripted path takes
  Outcomes outcomes_;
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
    Outcomes outcomes;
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
    const StepTable table(steps.Rows(), S1, S7);

    EXPECT_FALSE(table.Run(link).refused);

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
    const StepTable table(steps.Rows(), S1, S7);

    EXPECT_FALSE(table.Run(link).refused);

    EXPECT_THAT(capture.Lines(), ElementsAreArray(c.lines));
    EXPECT_EQ(link.LostTests(), c.lost_tests) << "connect and disconnect run without the test";
  }
}

TEST(StepTableTest, LostLinkAtTheFirstStepStillRunsTheDisconnect) {
  fakes::ScopedLineCapture capture;
  fakes::FakeSessionLink link;
  link.LostFrom(1);
  ScriptedSteps steps({});
  const StepTable table(steps.Rows(), S2, S7);

  EXPECT_FALSE(table.Run(link).refused);

  EXPECT_THAT(capture.Lines(), ElementsAreArray(kDisconnected));
}

TEST(StepTableTest, BrokenTableIsRefusedBeforeAnyStepRuns) {
  constexpr StepId kNowhere{"S9 Nowhere"};
  struct Case {
    const char* name;
    std::function<void(std::vector<StepRow>&)> break_it;
    StepId first;
    StepId on_link_lost;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"unknown next step", [&](std::vector<StepRow>& rows) { rows[2].paths[2].next = kNowhere; }, S1, S7,
       "step \"S4 DB confirm\" leads on failure to unknown step \"S9 Nowhere\""},
      {"step named twice", [](std::vector<StepRow>& rows) { rows[3].id = S2; }, S1, S7,
       "step \"S2 Access\" is named twice"},
      {"two paths on one outcome", [](std::vector<StepRow>& rows) { rows[3].paths.push_back(OnFailure("", S7)); }, S1, S7,
       "step \"S5 Send data\" has two paths on failure"},
      {"row named as the end", [](std::vector<StepRow>& rows) { rows[5].id = kEndOfSteps; }, S1, S1,
       "step \"end\" bears the name of the table's end"},
      {"row without a way on", [](std::vector<StepRow>& rows) { rows[4].paths.clear(); }, S1, S7,
       "step \"S6 Finish service\" has no way on"},
      {"unknown first step", [](std::vector<StepRow>&) {}, kNowhere, S7, "the first step \"S9 Nowhere\" is unknown"},
      {"unknown lost-link step", [](std::vector<StepRow>&) {}, S1, kNowhere,
       "the lost-link step \"S9 Nowhere\" is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    ScriptedSteps steps({});
    std::vector<StepRow> rows = steps.Rows();
    c.break_it(rows);
    const StepTable table(std::move(rows), c.first, c.on_link_lost);

    EXPECT_THAT(table.Problems(), Contains(c.problem));
    EXPECT_TRUE(table.Run(link).refused);

    EXPECT_EQ(steps.ActionsRun(), 0);
    EXPECT_THAT(capture.Lines(), Contains("Step table refused: " + c.problem));
  }
}

TEST(StepTableTest, SoundTableHasNoProblems) {
  ScriptedSteps steps({});
  EXPECT_THAT(StepTable(steps.Rows(), S1, S7).Problems(), ::testing::IsEmpty());
}

TEST(StepTableTest, OutcomeWithoutAPathStopsTheRunLoudly) {
  fakes::ScopedLineCapture capture;
  fakes::FakeSessionLink link;
  ScriptedSteps steps({{S2, {StepOutcome::kRetry}}});
  const StepTable table(steps.Rows(), S1, S7);

  EXPECT_TRUE(table.Run(link).refused);

  EXPECT_THAT(capture.Lines(), ElementsAreArray(Join({kConnected,
                                                      {"Accessing.", "[S2]",
                                                       "Step table stopped: step \"S2 Access\" has no path on retry"}})));
}

// A verification that fails asks for a restart and sends again, until the restarts run out; the
// action chooses between its two ways to fail by the restart counter.
TEST(StepTableTest, StepChoosesBetweenTwoWaysToFail) {
  constexpr StepId U4{"U4 Send data"};
  constexpr StepId U5{"U5 Verify"};
  constexpr StepId U6{"U6 Restart"};
  constexpr StepId U7{"U7 Flash"};
  constexpr StepId U8{"U8 Disconnect"};
  struct Case {
    const char* name;
    int verifications_failing;  // the verifications that fail before one succeeds
    int sendings;
    bool flashed;
  };
  const std::vector<Case> cases = {
      {"verified at once", 0, 1, true},
      {"verified after two restarts", 2, 3, true},
      {"verified after the last restart", 7, 8, true},
      {"restarts run out", 8, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    int restarts = 0;
    int verifications = 0;
    int sendings = 0;
    const auto ok = [] { return StepOutcome::kSuccess; };
    const auto send = [&] {
      ++sendings;
      return StepOutcome::kSuccess;
    };
    const auto verify = [&] {
      if (++verifications > c.verifications_failing) return StepOutcome::kSuccess;
      return restarts > 6 ? StepOutcome::kFailure : StepOutcome::kRetry;
    };
    const auto restart = [&] {
      ++restarts;
      return StepOutcome::kSuccess;
    };
    // clang-format off
    const StepTable table({
        {U4, LostTest::kYes, "Sending data.", send, {OnSuccess("Sending data...Success", U5), OnFailure("Sending data...Fail", U8)}},
        {U5, LostTest::kYes, "Verifying.", verify, {OnSuccess("Verifying...Success", U7), OnFailure("Verifying...Fail", U8), OnRetry("Verifying...Fail", U6).Then("Retrying to send data.")}},
        {U6, LostTest::kYes, "Requesting restart.", restart, {OnSuccess("Requesting restart...Success", U4), OnFailure("Requesting restart...Fail", U8)}},
        {U7, LostTest::kYes, "Requesting flash.", ok, {OnSuccess("Requesting flash...Success", U8), OnFailure("Requesting flash...Fail", U8)}},
        {U8, LostTest::kNo, "Disconnecting.", ok, {OnSuccess("Disconnecting...Success", kEndOfSteps)}},
    }, U4, U8);
    // clang-format on

    EXPECT_FALSE(table.Run(link).refused);

    Lines expected;
    for (int sending = 1; sending <= c.sendings; ++sending) {
      expected.insert(expected.end(), {"Sending data.", "Sending data...Success", "Verifying."});
      if (sending <= c.verifications_failing) {
        expected.emplace_back("Verifying...Fail");
        if (sending < 8) {
          expected.insert(expected.end(),
                          {"Retrying to send data.", "Requesting restart.", "Requesting restart...Success"});
        }
      } else {
        expected.insert(expected.end(), {"Verifying...Success", "Requesting flash.", "Requesting flash...Success"});
      }
    }
    expected.insert(expected.end(), {"Disconnecting.", "Disconnecting...Success"});
    EXPECT_THAT(capture.Lines(), ElementsAreArray(expected));
    EXPECT_EQ(sendings, c.sendings);
    EXPECT_EQ(restarts, c.sendings - 1);
    const Lines lines = capture.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Requesting flash...Success"), c.flashed ? 1 : 0);
  }
}

// A session that ends with a result per step: the failing step's code reaches the caller, also
// when steps without a code of their own (the disconnect) run after it. A step that knows which of
// its results a failure is reports that code itself.
TEST(StepTableTest, ResultCodeOfThePathTakenReachesTheCaller) {
  constexpr StepId kConnect{"Connecting"};
  constexpr StepId kNegotiate{"Negotiating"};
  constexpr StepId kExit{"Exit"};
  constexpr StepId kDisconnect{"Disconnect"};
  struct Case {
    const char* name;
    StepOutcome connect;
    StepReport negotiate;
    std::optional<int> result;
  };
  const std::vector<Case> cases = {
      {"every step succeeds", StepOutcome::kSuccess, StepOutcome::kSuccess, 0},
      {"the B channel never comes up", StepOutcome::kFailure, StepOutcome::kSuccess, 23},
      {"the line is lost while connecting", StepOutcome::kRetry, StepOutcome::kSuccess, 27},
      {"the password is refused", StepOutcome::kSuccess, StepOutcome::kFailure, 16},
      {"the password request is never answered", StepOutcome::kSuccess, StepReport(StepOutcome::kFailure, 14), 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeSessionLink link;
    const auto ok = [] { return StepOutcome::kSuccess; };
    // clang-format off
    const StepTable table({
        {kConnect, LostTest::kNo, "", [&] { return c.connect; }, {OnSuccess("", kNegotiate), OnFailure("", kDisconnect).Result(23), OnRetry("", kDisconnect).Result(27)}},
        {kNegotiate, LostTest::kNo, "", [&] { return c.negotiate; }, {OnSuccess("", kExit), OnFailure("", kDisconnect).Result(16)}},
        {kExit, LostTest::kNo, "", ok, {OnSuccess("", kDisconnect).Result(0)}},
        {kDisconnect, LostTest::kNo, "Disconnecting.", ok, {OnSuccess("", kEndOfSteps)}},
    }, kConnect, kDisconnect);
    // clang-format on

    const StepTableRun run = table.Run(link);

    EXPECT_FALSE(run.refused);
    EXPECT_EQ(run.result, c.result);
    EXPECT_THAT(capture.Lines(), ElementsAreArray(Lines{"Disconnecting."}));
  }
}

TEST(StepTableTest, RunWithoutResultCodesHasNone) {
  fakes::ScopedLineCapture capture;
  fakes::FakeSessionLink link;
  ScriptedSteps steps({{S4, {kOk, kDone}}});
  EXPECT_EQ(StepTable(steps.Rows(), S1, S7).Run(link).result, std::nullopt);
}

}  // namespace step_table_test
