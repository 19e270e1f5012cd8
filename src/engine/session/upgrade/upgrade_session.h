// The upgrade session's shared part: the rows every link runs the same way between its own
// connect and login rows and its own disconnect: the negotiation, the image's data phase, the
// verification, the restart that sends the image again, and the flash-up. Each link's session
// builds its step table from its own rows (its connect row wrapped by the image's checksum) and the
// rows this class gives, with its differences in the negotiation and steps forms.
//
// What the session reports: during the table the data-success flag is that of the last sending of
// the image; at the end it says whether the exchange took the image for installing (acknowledged
// the flash-up), because only then may the user be told that the exchange is upgrading itself.
// A flash-up that went out unacknowledged ends the session with the warning of
// flash_up_unanswered.h as its last lines.
//
// On the session worker thread.
#pragma once

#include <array>
#include <vector>

#include "engine/session/database_session.h"
#include "engine/session/negotiation.h"
#include "engine/session/step_table.h"

class SessionHost;
struct UpgradeStepsForm;

// The steps of every link's upgrade table; T0 and T9 are TCP's socket thread.
namespace upgrade_rows {

inline constexpr StepId T0{"T0 Create thread"};
inline constexpr StepId U1{"U1 Connect"};
inline constexpr StepId U2{"U2 Access"};
inline constexpr StepId U3{"U3 Negotiate"};
inline constexpr StepId U4{"U4 Send data"};
inline constexpr StepId U5{"U5 Verify"};
inline constexpr StepId U6{"U6 Restart"};
inline constexpr StepId U7{"U7 Flash"};
inline constexpr StepId U8{"U8 Disconnect"};
inline constexpr StepId T9{"T9 End thread"};

}  // namespace upgrade_rows

// The ids of the shared rows and where a failure among them leads.
struct UpgradeRowIds {
  StepId negotiate;
  StepId send;
  StepId verify;
  StepId restart;
  StepId flash;
  StepId disconnect;  // every failure, and the end of the flash-up either way
};

inline constexpr UpgradeRowIds kUpgradeRowIds{
    .negotiate = upgrade_rows::U3,
    .send = upgrade_rows::U4,
    .verify = upgrade_rows::U5,
    .restart = upgrade_rows::U6,
    .flash = upgrade_rows::U7,
    .disconnect = upgrade_rows::U8,
};

class UpgradeSession {
 public:
  // The image resends after a verification that failed: the image goes at most this many times
  // more than once.
  static constexpr int kRestartLimit = 7;

  UpgradeSession(SessionHost& host, DatabaseLink& link, const NegotiationForm& negotiation,
                 const UpgradeStepsForm& steps);
  UpgradeSession(const UpgradeSession&) = delete;
  UpgradeSession& operator=(const UpgradeSession&) = delete;

  [[nodiscard]] std::array<StepRow, 5> SharedRows(const UpgradeRowIds& ids);

  // The link's connect row with the image's checksum first: an image that cannot be read fails
  // the step before the link is opened.
  [[nodiscard]] StepRow WithImageChecksum(StepRow connect);

  // The whole session: the step table of the link's rows before the shared ones (the first of them
  // starts it), the shared rows and the link's rows after them, a lost link going to on_link_lost;
  // then the link's Finish and the report.
  void Run(const UpgradeRowIds& ids, std::vector<StepRow> before, std::vector<StepRow> after, StepId on_link_lost);

 private:
  [[nodiscard]] bool SumImage();
  StepOutcome Negotiate();
  StepOutcome SendImage();
  StepOutcome VerifyImage();
  StepOutcome RestartExchange();
  StepOutcome FlashExchange();

  SessionHost& host_;
  DatabaseLink& link_;
  const NegotiationForm& negotiation_;
  const UpgradeStepsForm& steps_;
  int restarts_ = 0;
  bool flashing_ = false;  // the exchange acknowledged the flash-up
  bool flash_requested_ = false;  // a FLASH_UP_REQ went out
};
