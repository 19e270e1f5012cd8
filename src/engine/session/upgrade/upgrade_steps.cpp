#include "engine/session/upgrade/upgrade_steps.h"

#include "engine/core/frames.h"
#include "engine/session/request_answer.h"

namespace {

constexpr AwaitedFrame kChecksumAck{SERVICE_SW_UPGRADE, CHECKSUM_ACK, 6};
constexpr AwaitedFrame kChecksumNack{SERVICE_SW_UPGRADE, CHECKSUM_NACK, 6};
constexpr AwaitedFrame kRestartAck{SERVICE_SW_UPGRADE, RESTART_ACK, 6};
constexpr AwaitedFrame kFlashUpAck{SERVICE_SW_UPGRADE, FLASH_UP_ACK, 4};

}  // namespace

bool CheckBootRom(SessionLink& link) {
  const RequestAnswer step{
      .request = BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_BOOT_ROM, 0),
      .sent_line = ".Checking Boot ROM Checksum",
      .ack = kChecksumAck,
      .ack_line = " : Boot ROM confirmed",
      .nack = kChecksumNack,
      .nack_line = " : Boot ROM-confirming fail",
  };
  return RequestAndAwait(link, step).answer == Answer::kAck;
}

platform::Millis VerifyPause(const UpgradeStepsForm& form, SystemKind system) {
  return system == SystemKind::kZel20 ? form.verify_pause_zel20 : form.verify_pause;
}

bool Verify(SessionLink& link, const UpgradeStepsForm& form, std::uint16_t image_checksum) {
  platform::Pause(VerifyPause(form, ChosenSystemKind()));
  const RequestAnswer step{
      .request = BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, image_checksum),
      .sent_line = form.verify_sent,
      .ack = kChecksumAck,
      .ack_line = form.verify_ack,
      .nack = kChecksumNack,
      .nack_line = form.verify_nack,
      .send_failed_line = form.verify_send_failed,
      .receives_per_wait = form.receives_per_wait,
      .drops_other_frames = true,
  };
  return RequestAndAwait(link, step).answer == Answer::kAck;
}

bool Restart(SessionLink& link, const UpgradeStepsForm& form) {
  const RequestAnswer step{
      .request = BuildRestartReq(SERVICE_SW_UPGRADE),
      .sent_line = form.restart_sent,
      .ack = kRestartAck,
      .ack_line = form.restart_ack,
      .nack = std::nullopt,
      .nack_line = {},
      .send_failed_line = form.restart_send_failed,
      .no_answer_line = form.restart_no_answer,
      .attempts = form.restart_attempts,
      .receives_per_wait = form.receives_per_wait,
      .drops_other_frames = true,
  };
  return RequestAndAwait(link, step).answer == Answer::kAck;
}

FlashUpResult FlashUp(SessionLink& link, const UpgradeStepsForm& form) {
  const RequestAnswer step{
      .request = BuildFlashUpReq(SERVICE_SW_UPGRADE),
      .sent_line = form.flash_sent,
      .ack = kFlashUpAck,
      .ack_line = form.flash_ack,
      .nack = std::nullopt,
      .nack_line = {},
      .send_failed_line = form.flash_send_failed,
      .no_answer_line = form.flash_no_answer,
      .receives_per_wait = form.receives_per_wait,
      .tests_link = false,
      .drops_other_frames = true,
  };
  const AnswerFrame reply = RequestAndAwait(link, step);
  return {.acknowledged = reply.answer == Answer::kAck, .request_sent = reply.requests_sent > 0};
}
