#include "engine/session/upgrade/isdn_upgrade_states.h"

#include <string>

#include "engine/session/session_state.h"

namespace isdn_upgrade {
namespace {

// One state's work: the step's result, and the state that follows when it is 0.
struct StateOutcome {
  int result = 0;
  Status next = Status::kEnd;
};

class Machine {
 public:
  explicit Machine(IsdnUpgradeSteps& steps) : steps_(steps) {}

  StateOutcome Beginning() { return Then(steps_.Init(), Status::kConnecting); }
  StateOutcome Connecting() { return Then(steps_.Connect(), Status::kNegotiating); }
  StateOutcome Negotiating() {
    const StateOutcome outcome = Then(steps_.Negotiate(), Status::kFirstFile);
    if (outcome.result == 0) g_bDataSuccess = false;
    return outcome;
  }
  StateOutcome FirstFile() {
    const int result = steps_.SendImage();
    g_bDataSuccess = result == 0;
    return Then(result, Status::kTotalChecksum);
  }
  StateOutcome TotalChecksum() {
    const int result = steps_.Verify();
    if (result == kChecksumRefused) return {0, Status::kRestart};
    return Then(result, Status::kTerminate);
  }
  StateOutcome Restarting() {
    if (const int result = steps_.Restart(); result != 0) return {result, Status::kEnd};
    // The exchange has refused the image after every restart it was allowed: it holds no image it
    // can install, which is the checksum's failure, not an upgrade that succeeded.
    if (++restarts_ >= kRestartLimit) return {kChecksumRefused, Status::kEnd};
    return {0, Status::kFirstFile};
  }
  StateOutcome Terminate() { return Then(steps_.FlashUp(), Status::kExit); }
  StateOutcome Exit() {
    steps_.Protocol("\n------------------------------\n");
    steps_.Protocol("\n Remote S/W Upgrade succeeded \n");
    steps_.Protocol("\n------------------------------\n");
    steps_.ReportTransferTime();
    return {0, Status::kEnd};
  }

  IsdnUpgradeSteps& Steps() { return steps_; }

 private:
  static StateOutcome Then(int result, Status next) { return {result, result == 0 ? next : Status::kEnd}; }

  IsdnUpgradeSteps& steps_;
  int restarts_ = 0;
};

struct StateRow {
  Status status;
  StateOutcome (Machine::*run)();
};

// The states that run a step. BootChecksum has a name but no row: reaching it is an invalid status.
constexpr StateRow kIsdnUpgradeStates[] = {
    {Status::kBeginning, &Machine::Beginning},       {Status::kConnecting, &Machine::Connecting},
    {Status::kNegotiating, &Machine::Negotiating},   {Status::kFirstFile, &Machine::FirstFile},
    {Status::kTotalChecksum, &Machine::TotalChecksum}, {Status::kRestart, &Machine::Restarting},
    {Status::kTerminate, &Machine::Terminate},       {Status::kExit, &Machine::Exit},
};

const StateRow* RowOf(Status status) {
  for (const StateRow& row : kIsdnUpgradeStates) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

void ProtocolStatus(IsdnUpgradeSteps& steps, Status status) {
  std::string line = "\n\n---------- Program Status : ";
  line += kStatusNames.at(static_cast<std::size_t>(status));
  line += " ----------\n\n";
  steps.Protocol(line);
}

int RunStates(Machine& machine) {
  Status status = Status::kBeginning;
  ProtocolStatus(machine.Steps(), status);
  for (;;) {
    const StateRow* row = RowOf(status);
    if (row == nullptr) {
      machine.Steps().Protocol(" Invalid Program Status\n");
      machine.Steps().Protocol(" Program aborted\n");
      return kInvalidStatus;
    }
    const StateOutcome outcome = (machine.*row->run)();
    if (outcome.result != 0) return outcome.result;
    if (outcome.next == Status::kEnd) return 0;
    status = outcome.next;
    ProtocolStatus(machine.Steps(), status);
  }
}

}  // namespace

int RunIsdnUpgradeStates(IsdnUpgradeSteps& steps) {
  Machine machine(steps);
  const int result = RunStates(machine);
  if (result != 0) g_bDataSuccess = false;
  return result;
}

}  // namespace isdn_upgrade
