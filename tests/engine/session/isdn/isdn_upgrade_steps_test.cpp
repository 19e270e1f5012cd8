// swlift's own ISDN steps over a scripted CAPI, the test playing the exchange: the checksum check,
// the restart request and the flash-up, each with its frame and every answer the exchange may give
// (acknowledged, refused, silent, the line lost while sending or while waiting).
#include "engine/session/upgrade/isdn_upgrade_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/case_name.h"
#include "engine/session/upgrade/isdn_upgrade_states.h"
#include "isdn_wait_fixture.h"

namespace isdn_test {
namespace {

using ::testing::HasSubstr;

enum class Step { kChecksum, kRestart, kFlashUp };

struct StepCase {
  const char* name;
  Step step;
  // The exchange: 'A' its answer (refused for 'N'), 'S' silence, 'L' the line lost after CAPI
  // took the frame, 'D' the line lost before CAPI confirmed it.
  char far_end;
  int result;
  const char* protocol;  // a text the protocol file must hold (empty: none)
};
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

const Bytes kChecksumAck = {0x02, 0x11, 0x11, 0x01, 0x11, 0x03};
const Bytes kChecksumNack = {0x02, 0x11, 0x12, 0x01, 0x11, 0x03};
const Bytes kRestartAck = {0x02, 0x11, 0x14, 0x01, 0x10, 0x03};
const Bytes kFlashUpAck = {0x02, 0x11, 0x19, 0x03};

class IsdnUpgradeStep : public IsdnWaitFixture, public ::testing::WithParamInterface<StepCase> {
 protected:
  IsdnUpgradeStep() : IsdnWaitFixture(platform::kSwliftVariant) {
    platform::SetProtocolSpeedUp(100);
    settings.nWaitChecksum = 1;
    settings.nRetryChecksum = 1;
    settings.nWaitOthers = 1;
    settings.nRetryOthers = 1;
    CallUp();
    state->service_code = SERVICE_SW_UPGRADE;
  }
};

TEST_P(IsdnUpgradeStep, SendsItsFrameAndTurnsTheAnswerIntoItsResult) {
  const StepCase& c = GetParam();
  const Bytes answer = c.step == Step::kChecksum ? (c.far_end == 'N' ? kChecksumNack : kChecksumAck)
                       : c.step == Step::kRestart ? kRestartAck
                                                  : kFlashUpAck;
  on_send = [&](const Sent&) {
    if (c.far_end == 'D') {
      QueueLineLoss();
      return;
    }
    QueueConfirmation();
    if (c.far_end == 'A' || c.far_end == 'N') QueueBlock(answer);
    if (c.far_end == 'L') QueueLineLoss();
  };
  const IsdnChecksumTable table = IsdnChecksumTable::ForImage(0x2AD4);

  int result = -1;
  switch (c.step) {
    case Step::kChecksum: result = isdn_upgrade::IsdnSendChecksumInf(*state, table, kIsdnImageChecksumIndex); break;
    case Step::kRestart: result = isdn_upgrade::IsdnRestart(*state); break;
    case Step::kFlashUp: result = isdn_upgrade::IsdnFlashUp(*state); break;
  }

  EXPECT_EQ(result, c.result);
  const Bytes frame = c.step == Step::kChecksum ? Bytes{0x02, 0x11, 0x10, 0x03, 0x11, 0x2A, 0xD4, 0x03}
                      : c.step == Step::kRestart ? Bytes{0x02, 0x11, 0x13, 0x01, 0x10, 0x03}
                                                 : Bytes{0x02, 0x11, 0x18, 0x03};
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().block, frame);
  if (*c.protocol != '\0') {
    EXPECT_THAT(protocol, HasSubstr(c.protocol));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IsdnUpgradeStep,
    ::testing::Values(
        StepCase{"checksum acknowledged", Step::kChecksum, 'A', 0, ""},
        StepCase{"checksum refused", Step::kChecksum, 'N', 18, "ERROR : Received CHECKSUM_NACK\n"},
        StepCase{"checksum unanswered", Step::kChecksum, 'S', 17, "ERROR : No reponse for CHECKSUM_INF\n"},
        StepCase{"line lost awaiting the checksum answer", Step::kChecksum, 'L', 29,
                 "ERROR : Disconnection while waiting for CHECKSUM_ACK OR NACK\n"},
        StepCase{"line lost sending the checksum", Step::kChecksum, 'D', 29,
                 "ERROR : Disconnection while sending CHECKSUM_INF\n"},
        StepCase{"restart acknowledged", Step::kRestart, 'A', 0, ""},
        StepCase{"restart unanswered", Step::kRestart, 'S', 19, "ERROR : No RESTART_ACK from ZEL-300/300E\n"},
        StepCase{"line lost awaiting the restart answer", Step::kRestart, 'L', 30,
                 "ERROR : Disconnection while waiting for RESTART_ACK\n"},
        StepCase{"line lost sending the restart", Step::kRestart, 'D', 30,
                 "ERROR : Disconnection while sending RESTART_REQ\n"},
        StepCase{"flash-up acknowledged", Step::kFlashUp, 'A', 0, ""},
        StepCase{"flash-up unanswered", Step::kFlashUp, 'S', 24, "ERROR : No FLASH_UP_ACK from ZEL-300/300E\n"},
        StepCase{"line lost awaiting the flash-up answer", Step::kFlashUp, 'L', 28,
                 "ERROR : Disconnection while waiting for FLASH_UP_ACK\n"}),
    testcases::NameOf<StepCase>);

// The exchange answers before CAPI confirms the frame: the answer counts.
TEST_F(IsdnUpgradeStep, AnAnswerBeforeTheSendingIsConfirmedCounts) {
  on_send = [&](const Sent&) {
    QueueBlock(kChecksumAck);
    QueueConfirmation();
  };

  EXPECT_EQ(isdn_upgrade::IsdnSendChecksumInf(*state, IsdnChecksumTable::ForImage(0x1234), kIsdnImageChecksumIndex), 0);
}

}  // namespace
}  // namespace isdn_test
