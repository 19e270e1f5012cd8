// swlift's ISDN upgrade states over scripted steps: the order the steps run in, the restarts after
// a refused checksum, the end after the last restart, and what every failing step leaves behind
// (its code, and a data-success flag that no longer claims a good upgrade). Also the checksum table
// the steps send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/isdn_checksum_table.h"
#include "engine/session/upgrade/isdn_upgrade_states.h"

namespace isdn_upgrade_states_test {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Steps that answer from a script: each step's results in order, 0 once its script is used up.
class ScriptedSteps : public isdn_upgrade::IsdnUpgradeSteps {
 public:
  explicit ScriptedSteps(std::map<std::string, std::deque<int>> script) : script_(std::move(script)) {}

  int Init() override { return Next("Init"); }
  int Connect() override { return Next("Connect"); }
  int Negotiate() override { return Next("Negotiate"); }
  int SendImage() override { return Next("SendImage"); }
  int Verify() override { return Next("Verify"); }
  int Restart() override { return Next("Restart"); }
  int FlashUp() override { return Next("FlashUp"); }
  void Protocol(std::string_view text) override { protocol += text; }
  void ReportTransferTime() override { calls.emplace_back("ReportTransferTime"); }

  std::vector<std::string> calls;
  std::string protocol;

 private:
  int Next(const std::string& step) {
    calls.push_back(step);
    std::deque<int>& results = script_[step];
    if (results.empty()) return 0;
    const int result = results.front();
    results.pop_front();
    return result;
  }

  std::map<std::string, std::deque<int>> script_;
};

const std::vector<std::string> kHead = {"Init", "Connect", "Negotiate"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct StatesCase {
  const char* name;
  std::map<std::string, std::deque<int>> script;
  int result;
  std::vector<std::string> calls_after_negotiation;
};

void PrintTo(const StatesCase& c, std::ostream* out) { *out << c.name; }

class IsdnUpgradeStates : public ::testing::TestWithParam<StatesCase> {};

TEST_P(IsdnUpgradeStates, RunTheStepsInOrderAndEndWithTheFirstFailure) {
  const StatesCase& c = GetParam();
  ScriptedSteps steps(c.script);
  g_bDataSuccess = true;  // an earlier session's success must not survive a failing one

  EXPECT_EQ(isdn_upgrade::RunIsdnUpgradeStates(steps), c.result);

  const std::vector<std::string> head(kHead.begin(),
                                      kHead.begin() + std::min<std::size_t>(kHead.size(), steps.calls.size()));
  EXPECT_THAT(steps.calls, ElementsAreArray(Join(head, c.calls_after_negotiation)));
  EXPECT_EQ(g_bDataSuccess.load(), c.result == 0);
  if (c.result == 0) {
    EXPECT_THAT(steps.protocol, HasSubstr("\n------------------------------\n\n Remote S/W Upgrade succeeded \n\n"
                                          "------------------------------\n"));
  } else {
    EXPECT_THAT(steps.protocol, Not(HasSubstr("succeeded")));
  }
}

const std::vector<std::string> kSixRefusals = [] {
  std::vector<std::string> calls;
  for (int i = 0; i < 6; ++i) calls.insert(calls.end(), {"SendImage", "Verify", "Restart"});
  return calls;
}();

INSTANTIATE_TEST_SUITE_P(
    Scripts, IsdnUpgradeStates,
    ::testing::Values(
        StatesCase{"success", {}, 0, {"SendImage", "Verify", "FlashUp", "ReportTransferTime"}},
        StatesCase{"one refusal then success",
                   {{"Verify", {18}}},
                   0,
                   {"SendImage", "Verify", "Restart", "SendImage", "Verify", "FlashUp", "ReportTransferTime"}},
        // The exchange never took the image: no flash-up, and no success either.
        StatesCase{"six refusals", {{"Verify", {18, 18, 18, 18, 18, 18}}}, 18, kSixRefusals},
        StatesCase{"five refusals then success",
                   {{"Verify", {18, 18, 18, 18, 18}}},
                   0,
                   Join(std::vector<std::string>(kSixRefusals.begin(), kSixRefusals.end() - 3),
                        {"SendImage", "Verify", "FlashUp", "ReportTransferTime"})},
        StatesCase{"init fails", {{"Init", {8}}}, 8, {}},
        StatesCase{"call fails", {{"Connect", {23}}}, 23, {}},
        StatesCase{"version refused", {{"Negotiate", {1}}}, 1, {}},
        StatesCase{"image phase line lost", {{"SendImage", {31}}}, 31, {"SendImage"}},
        // After a good sending: the data-success flag of that sending must not report the upgrade.
        StatesCase{"no checksum answer", {{"Verify", {17}}}, 17, {"SendImage", "Verify"}},
        StatesCase{"line lost in the check", {{"Verify", {29}}}, 29, {"SendImage", "Verify"}},
        StatesCase{"no restart answer", {{"Verify", {18}}, {"Restart", {19}}}, 19, {"SendImage", "Verify", "Restart"}},
        StatesCase{"no flash-up answer", {{"FlashUp", {24}}}, 24, {"SendImage", "Verify", "FlashUp"}},
        StatesCase{"line lost at flash-up", {{"FlashUp", {28}}}, 28, {"SendImage", "Verify", "FlashUp"}}),
    testcases::NameOf<StatesCase>);

TEST(IsdnUpgradeStatesProtocol, EachStateIsNamedInTheProtocolFileBeforeItRuns) {
  ScriptedSteps steps({{"Verify", {18}}});

  ASSERT_EQ(isdn_upgrade::RunIsdnUpgradeStates(steps), 0);

  std::vector<std::string> names;
  const std::string marker = "---------- Program Status : ";
  for (std::size_t at = steps.protocol.find(marker); at != std::string::npos;
       at = steps.protocol.find(marker, at + 1)) {
    const std::size_t from = at + marker.size();
    names.push_back(steps.protocol.substr(from, steps.protocol.find(' ', from) - from));
  }
  EXPECT_THAT(names, ElementsAreArray({"Beginning", "Connecting", "Negotiating", "FirstFile", "TotalChecksum",
                                       "Restart", "FirstFile", "TotalChecksum", "Terminate", "Exit"}));
}

TEST(IsdnChecksumTable, KeepsTheLow16BitsAndPrintsBothEntries) {
  // 300 bytes of 0xFF sum to 76500 = 0x12AD4.
  std::uint16_t sum = 0;
  for (int i = 0; i < 300; ++i) sum = static_cast<std::uint16_t>(sum + 0xFF);
  const IsdnChecksumTable table = IsdnChecksumTable::ForImage(sum);

  EXPECT_EQ(IsdnChecksumTableText(table), "\nChecksum ID: 10  Checksum : 0000\nChecksum ID: 11  Checksum : 2AD4\n");
  const MaintenanceFrame frame = BuildIsdnChecksumInf(table, kIsdnImageChecksumIndex);
  const std::vector<std::uint8_t> sent(frame.Bytes().begin(), frame.Bytes().end());
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x02, 0x11, 0x10, 0x03, 0x11, 0x2A, 0xD4, 0x03}));
}

}  // namespace isdn_upgrade_states_test
