// swlift's ISDN upgrade session as its program states: dial, negotiate, send the whole image,
// have the exchange check the image's checksum, then either make it flash itself or ask it to
// restart and send the image again.
//
// Why not the step table of the other links: every ISDN step sends one frame and waits for the
// exchange's answer event, and the wait itself reports a lost line (its result 26, turned into the
// step's own code: 28, 29, 30 or 31 by the phase). There is no link-lost test before a step, the
// step and not a path chooses the result code, and the states print their names in the protocol
// file rather than status lines. The states are kept as a table all the same (kIsdnUpgradeStates):
// each row is a state value, its name and the step it runs; the step picks the next state.
//
// What the session reports: 0 only when the exchange acknowledged the flash-up. An exchange that
// refuses the image's checksum after every restart has not taken the image, so the session ends
// with 18 ("Checksum does not match") and not as a success, and any failing end clears the
// data-success flag that a good sending of the image had set: the progress dialog must never
// report an upgrade the exchange is not installing.
//
// On the session worker thread.
#pragma once

#include <array>
#include <string_view>

namespace isdn_upgrade {

enum class Status : int {
  kBeginning = 0,
  kConnecting = 1,
  kNegotiating = 2,
  kBootChecksum = 3,  // named only: no step runs in it
  kFirstFile = 4,
  kTotalChecksum = 5,
  kRestart = 6,
  kTerminate = 7,
  kExit = 8,
  kEnd = 9,
};

// The names the protocol file shows, by status value.
inline constexpr std::array<std::string_view, 9> kStatusNames = {
    "Beginning", "Connecting", "Negotiating", "BootChecksum", "FirstFile",
    "TotalChecksum", "Restart", "Terminate", "Exit"};

// The system name the no-answer texts of this session use.
inline constexpr std::string_view kSystemName = "ZEL-300/300E";

// The exchange is asked to restart at most this many times in one session.
inline constexpr int kRestartLimit = 6;

// Result codes the states themselves give.
inline constexpr int kChecksumRefused = 18;  // CHECKSUM_NACK; after the last restart, the end
inline constexpr int kInvalidStatus = 25;

// The steps the states run. Each returns 0 or the session's result code.
class IsdnUpgradeSteps {
 public:
  virtual ~IsdnUpgradeSteps() = default;

  [[nodiscard]] virtual int Init() = 0;       // files, checksum table, block count, listen
  [[nodiscard]] virtual int Connect() = 0;    // the call
  [[nodiscard]] virtual int Negotiate() = 0;  // up to START_ACK
  [[nodiscard]] virtual int SendImage() = 0;  // the whole image from block 0
  // CHECKSUM_INF for the image: 0 acknowledged, kChecksumRefused refused, else a failure code.
  [[nodiscard]] virtual int Verify() = 0;
  [[nodiscard]] virtual int Restart() = 0;  // RESTART_REQ up to its RESTART_ACK
  [[nodiscard]] virtual int FlashUp() = 0;  // FLASH_UP_REQ up to its FLASH_UP_ACK
  // Text for the protocol file (dropped while it is not open).
  virtual void Protocol(std::string_view text) = 0;
  virtual void ReportTransferTime() = 0;
};

// Runs the states from Beginning until the end: 0 after the Exit state, else the first failing
// step's code. Sets the data-success flag: that of the last sending of the image while the states
// run, cleared by every failing end.
[[nodiscard]] int RunIsdnUpgradeStates(IsdnUpgradeSteps& steps);

}  // namespace isdn_upgrade
