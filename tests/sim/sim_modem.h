// SimulatedModem: a dial-up modem with the exchange at the other end of the call, for tests (and
// for trying the programs by hand through the rcu-sim program).
//
// The PC's side is a pseudo-terminal: its slave path is the modem's tty, to put into the modem
// settings ("Modems"/"Line0Device"). On it the modem answers Hayes AT commands (modem_commands.h)
// with echo and framed result codes. A dial (ATD, ATDT, ATDP) gets, after the scripted delay of
// protocol time, the outcome the script gives for that number ("NO CARRIER" for a number it does
// not know), or nothing at all; any character from the PC while it dials aborts the dial with
// "NO CARRIER", as on a real modem (LF excepted: the tail of a command ended CR LF). CONNECT starts a
// call: a SimulatedExchange of its own (the script's) at the far end, over a socket pair, with
// every byte relayed both ways and the PC held back while the far end does not take them.
//
// In a call, "+++" between two guard times of silence (S12, protocol time) returns to command
// mode with "OK" (the call stays; ATO goes back to it); there ATH (or ATZ) hangs up with "OK",
// and the far end sees its link closed. The "+++" itself goes to the far end as data, as a modem
// sends it. A drop of DTR is not visible on a pseudo-terminal, so the modem has none.
//
// The loss of the carrier (LoseCarrier, or the far end closing its link): the far end's link is
// closed and the PC's line hangs up (the master is closed, so the slave polls POLLHUP and reads
// fail): on a pseudo-terminal, that is how the carrier drops. When the far end closes, what it sent
// before reaches the PC first (the modem gives the PC up to two seconds to read it), since the
// hang-up of a pseudo-terminal throws away what its slave has not read. The modem is spent after it.
//
// With line_bits_per_second the PC's side is an end of a LineEmulator at that rate instead (the
// modem holds the other end), so the PC's writes and reads take the line's time.
//
// Threads: the modem runs on one thread of its own, started by the constructor; the stop
// descriptor wakes it and Stop joins it. Every public call may be made from any thread, also at
// the same time. The record is kept under a lock and copied out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "sim/line_emulator.h"
#include "sim/modem_commands.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"

namespace sim {

// What a dialled number gets.
enum class DialResult { kConnect, kBusy, kNoCarrier, kNoAnswer, kNoDialtone, kError, kSilence };

struct DialOutcome {
  DialResult result = DialResult::kConnect;
  platform::Millis delay{0};  // from the dial command to the result (protocol time)
  int speed = 33600;          // shown with CONNECT
};

struct ModemScript {
  // By the number as dialled: the text after ATD, spaces dropped, without a leading T or P.
  std::map<std::string, DialOutcome> numbers;
  // The exchange that answers every connected call.
  Script exchange;
  // Above 0: the PC's side is a line emulator's end at this bit rate.
  int line_bits_per_second = 0;
};

struct ModemRecord {
  std::vector<std::string> commands;  // every command line, from its "AT" up to its CR
  std::vector<std::string> dialled;   // every number dialled, as the script looks it up
  int calls = 0;                      // calls connected
  int hang_ups = 0;                   // calls ended by a command (ATH, ATZ, AT&F)
  int escapes = 0;                    // "+++" taken: back to command mode in a call
  int dials_aborted = 0;              // dials the PC ended by a character
  bool carrier_lost = false;          // LoseCarrier, or the far end closed its link
  bool ended = false;                 // the modem's thread has ended
};

class SimulatedModem {
 public:
  // Opens the pseudo-terminal (or the line emulator) and starts the modem. Throws
  // std::system_error when the system has no pseudo-terminal or socket to give.
  explicit SimulatedModem(ModemScript script);
  ~SimulatedModem();
  SimulatedModem(const SimulatedModem&) = delete;
  SimulatedModem& operator=(const SimulatedModem&) = delete;

  // The modem's tty, as the PC opens it.
  [[nodiscard]] const std::string& SlavePath() const;

  // Lets the PC open the tty again after it opened it for exclusive use (see PtyPair).
  [[nodiscard]] bool AllowReopen();

  // The call (if any) is lost and the line hangs up; the modem is spent. Returns once the PC's
  // line is hung up.
  void LoseCarrier();
  // Ends the modem's thread and the exchange of the call; the line stays as it is. Idempotent.
  void Stop();

  [[nodiscard]] ModemRecord Record() const;
  // Waits (real time: it bounds a broken test) until the predicate holds for the record.
  [[nodiscard]] bool WaitFor(const std::function<bool(const ModemRecord&)>& predicate,
                             std::chrono::milliseconds real_timeout) const;

  // The exchange of the current call, or of the last one; none before the first call.
  [[nodiscard]] std::shared_ptr<SimulatedExchange> Exchange() const;

  // The line emulator on the PC's side, when the script asked for a bit rate; else none.
  [[nodiscard]] LineEmulator* Line() const { return line_.get(); }

 private:
  enum class Mode {
    kCommand,      // no call: AT commands
    kDialing,      // waiting for the dial's outcome
    kData,         // in a call: bytes relayed
    kCallCommand,  // in a call, after "+++": AT commands, the far end's bytes wait
  };

  void Run();
  // Each is false when the thread should end.
  [[nodiscard]] bool TakeFromPc(std::span<const std::uint8_t> bytes);
  void TakeCommandByte(std::uint8_t byte);
  void RunLine();
  void StartDial(const std::string& number);
  void FinishDial();
  void WatchEscape(std::uint8_t byte, std::chrono::steady_clock::time_point now);
  void ConnectCall(int speed);
  void EndCall();
  void Answer(ResultCode code, int speed = 0);
  // The far end closed its link: what it sent reaches the PC, then the carrier drops.
  void FarEndHungUp();
  // Closes the far end's link and hangs the PC's line up. On the modem's thread, or once it ended.
  void DropCarrier();
  [[nodiscard]] bool FlushToPc();
  [[nodiscard]] bool FlushToCall();

  // Changes the record and wakes those who wait for it.
  void Update(const std::function<void(ModemRecord&)>& change);

  const ModemScript script_;
  std::unique_ptr<PtyPair> pair_;     // without a line emulator: its slave is the PC's tty
  std::unique_ptr<LineEmulator> line_;
  std::string slave_path_;
  std::mutex line_mutex_;             // pair_ and line_ while hanging up, and AllowReopen
  platform::UniqueFd wake_;           // eventfd: readable once Stop has been asked

  // The modem's thread only (and the caller of DropCarrier once the thread has ended).
  platform::UniqueFd pc_;             // the master, or the modem's end of the line emulator
  platform::UniqueFd call_;           // the modem's end of the socket pair of the call
  Mode mode_ = Mode::kCommand;
  ModemSettings settings_;
  std::string line_text_;             // the command line being typed, from its "AT"
  bool saw_a_ = false;                // the last character outside a line was an A
  bool in_line_ = false;
  std::optional<platform::Deadline> dial_deadline_;  // none while a silent dial waits forever
  DialOutcome dial_outcome_;
  int call_speed_ = 0;
  std::vector<std::uint8_t> to_pc_;
  std::vector<std::uint8_t> to_call_;
  std::chrono::steady_clock::time_point last_from_pc_{};
  int pluses_ = 0;                    // escape characters in a row after a guard time
  bool spent_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ModemRecord record_;
  std::shared_ptr<SimulatedExchange> exchange_;  // under mutex_

  std::mutex lifecycle_mutex_;  // Stop and LoseCarrier
  std::thread thread_;
};

}  // namespace sim
