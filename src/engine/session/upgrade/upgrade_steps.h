// The upgrade tool's own exchanges after the image's data phase and at the end of the upgrade
// negotiation: the boot-ROM check, the verification of the image's checksum, the restart that
// lets the PC send the image again, and the flash-up that makes the exchange install it. Each step
// exists once; what differs per link (texts, the pause before a verification, the receives per
// wait, the restart's attempts) is the link's form.
//
// The verification, the restart and the flash-up each take only an answer of the kind their own
// request expects: anything else that arrives while they wait (an answer to an earlier request
// that came late or twice, a frame the exchange sent unasked) is dropped and traced. Taking it as
// "no answer" would send the request again, and every later answer would then arrive one step
// late: the exchange would get its FLASH_UP_REQ twice.
//
//   per-link step              function        form
//   ------------------------   -------------   --------------------------------------
//   SerialSendBootRomCheck,    CheckBootRom    (the same on every link; the upgrade
//   SerialWaitBootRomAck,                       negotiation's last two sub-steps)
//   Tcp…, Usb… of the same
//   SerialVerify               Verify          kSerialUpgradeSteps
//   TcpVerify                  Verify          kTcpUpgradeSteps
//   UsbVerify                  Verify          kSerialUpgradeSteps
//   SerialRestart              Restart         kSerialUpgradeSteps
//   TcpRestart                 Restart         kTcpUpgradeSteps
//   UsbRestart                 Restart         kSerialUpgradeSteps
//   SerialFlashUp              FlashUp         kSerialUpgradeSteps
//   TcpFlashUp                 FlashUp         kTcpUpgradeSteps
//   UsbFlashUp                 FlashUp         kSerialUpgradeSteps
//   …SendChecksumInf/…WaitChecksumAck, …SendRestartReq/…WaitRestartAck and
//   …SendFlashUpReq/…WaitFlashUpAck are the send and the wait inside Verify, Restart and FlashUp.
//
// The modem call and USB use the serial cable's form: their exchanges are the serial ones.
//
// On the session worker thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "platform/system_kind.h"

class SessionLink;

struct UpgradeStepsForm {
  // The pause before a verification, while the exchange sums what it received: ZEL-20 sums slower
  // on the links that give it longer.
  platform::Millis verify_pause;
  platform::Millis verify_pause_zel20;
  // Receives per wait for the checksum answer, RESTART_ACK and FLASH_UP_ACK: the serial and USB
  // links read a frame the line cut in two with a second receive.
  int receives_per_wait;
  int restart_attempts;

  std::string_view verify_sent;
  std::string_view verify_send_failed;
  std::string_view verify_ack;
  std::string_view verify_nack;
  std::string_view restart_sent;
  std::string_view restart_send_failed;
  std::string_view restart_ack;
  std::string_view restart_no_answer;
  std::string_view flash_sent;
  std::string_view flash_send_failed;
  std::string_view flash_ack;
  std::string_view flash_no_answer;

  // The session's lines around these steps: when the image cannot be summed at the connect step;
  // before the data phase; and whether a failed data phase writes its result code.
  std::string_view checksum_error_line;
  std::string_view data_phase_line;
  bool reports_transfer_error;
  // The negotiation asks whether a ZEL-100 of the third generation has its HVLM fitted.
  bool asks_for_hvlm;
};

// The serial cable, the modem call and USB.
inline constexpr UpgradeStepsForm kSerialUpgradeSteps{
    .verify_pause = platform::Millis{2000},
    .verify_pause_zel20 = platform::Millis{4000},
    .receives_per_wait = 2,
    .restart_attempts = 1,
    .verify_sent = ".Request to verify ROM",
    .verify_send_failed = {},
    .verify_ack = " : Verification success",
    .verify_nack = " : Verification fail",
    .restart_sent = {},
    .restart_send_failed = {},
    .restart_ack = "Restart...success",
    .restart_no_answer = {},
    .flash_sent = ".Request to flash up",
    .flash_send_failed = {},
    .flash_ack = " : System started to flash up",
    .flash_no_answer = {},
    .checksum_error_line = " Checksum calculation ERROR",
    .data_phase_line = {},
    .reports_transfer_error = false,
    .asks_for_hvlm = false,
};

inline constexpr UpgradeStepsForm kTcpUpgradeSteps{
    .verify_pause = platform::Millis{2000},
    .verify_pause_zel20 = platform::Millis{2000},
    .receives_per_wait = 1,
    .restart_attempts = 3,
    .verify_sent = ".Requesting verification of ROM",
    .verify_send_failed = ".Verification-Request Fail",
    .verify_ack = " : Verify...success",
    .verify_nack = " : Fail to verify",
    .restart_sent = ".Requesting to upgrade again",
    .restart_send_failed = ".Restart-Request Fail",
    .restart_ack = " : Restart...success",
    .restart_no_answer = " : Fail to restart",
    .flash_sent = ".Requesting to flash up",
    .flash_send_failed = ".Flashup-Request Fail",
    .flash_ack = " : Flash up...success",
    .flash_no_answer = " : Fail to flash up",
    .checksum_error_line = {},
    .data_phase_line = "SocketThread_SendData is executed.",
    .reports_transfer_error = true,
    .asks_for_hvlm = true,
};

// The boot-ROM check: true when the exchange confirmed its boot ROM. A NACK fails at once; three
// waits without an answer fail. The link-lost test runs before every send and wait.
[[nodiscard]] bool CheckBootRom(SessionLink& link);

// The pause before a verification on this form for this system.
[[nodiscard]] platform::Millis VerifyPause(const UpgradeStepsForm& form, SystemKind system);

// The verification: after the pause, the image's checksum goes to the exchange, which compares it
// with the sum of what it received. True on CHECKSUM_ACK; a NACK, three unanswered waits, a
// refused send or a lost link fail.
[[nodiscard]] bool Verify(SessionLink& link, const UpgradeStepsForm& form, std::uint16_t image_checksum);

// Asks the exchange to take the image again: true when it acknowledged.
[[nodiscard]] bool Restart(SessionLink& link, const UpgradeStepsForm& form);

// What a flash-up came to. An exchange that got a FLASH_UP_REQ may be flashing its new software
// even though its acknowledgement never came back: request_sent tells the session so.
struct FlashUpResult {
  bool acknowledged = false;
  bool request_sent = false;
};

// Asks the exchange to install the image it verified. No link-lost test: the request goes out
// whatever the link's state.
[[nodiscard]] FlashUpResult FlashUp(SessionLink& link, const UpgradeStepsForm& form);
