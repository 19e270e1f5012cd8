// swlift's own ISDN steps over a scripted CAPI, the test playing the exchange: the checksum check,
// the restart request and the flash-up, each with its frame and every answer the exchange may give
// (acknowledged, refused, silent, the line lost while sending or while waiting); and the image:
// summed into its checksum table, and sent whole from block 0 every time; and the states over these
// steps with a refused checksum.
#include "engine/session/upgrade/isdn_upgrade_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "engine/session/isdn/isdn_transfer_time.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/isdn_upgrade_image.h"
#include "engine/session/upgrade/isdn_upgrade_link_steps.h"
#include "engine/session/upgrade/isdn_upgrade_states.h"
#include "platform/file_io.h"
#include "isdn_wait_fixture.h"

namespace isdn_test {
namespace isdn_upgrade_steps_test {

using ::testing::HasSubstr;

enum class Step { kChecksum, kRestart, kFlashUp };

const Bytes kChecksumAck = {0x02, 0x11, 0x11, 0x01, 0x11, 0x03};
const Bytes kChecksumNack = {0x02, 0x11, 0x12, 0x01, 0x11, 0x03};
const Bytes kRestartAck = {0x02, 0x11, 0x14, 0x01, 0x10, 0x03};
const Bytes kFlashUpAck = {0x02, 0x11, 0x19, 0x03};

// A step's result and a text the protocol file must then hold (empty: none).
struct Outcome {
  int result;
  const char* protocol;
};

// One row per step: its frame, the exchange's answer, and what each way the exchange can fail
// gives. The flash-up's sending is not awaited, so a line lost then shows only at its answer.
struct StepRow {
  const char* name;
  Step step;
  Bytes frame;
  Bytes answer;
  std::optional<Outcome> refused;  // the answer's refusing form
  Outcome silent;
  Outcome lost_waiting;
  std::optional<Outcome> lost_sending;
};

const StepRow kStepRows[] = {
    {"checksum", Step::kChecksum, {0x02, 0x11, 0x10, 0x03, 0x11, 0x2A, 0xD4, 0x03}, kChecksumAck,
     Outcome{18, "ERROR : Received CHECKSUM_NACK\n"}, {17, "ERROR : No reponse for CHECKSUM_INF\n"},
     {29, "ERROR : Disconnection while waiting for CHECKSUM_ACK OR NACK\n"},
     Outcome{29, "ERROR : Disconnection while sending CHECKSUM_INF\n"}},
    {"restart", Step::kRestart, {0x02, 0x11, 0x13, 0x01, 0x10, 0x03}, kRestartAck, std::nullopt,
     {19, "ERROR : No RESTART_ACK from ZEL-300/300E\n"}, {30, "ERROR : Disconnection while waiting for RESTART_ACK\n"},
     Outcome{30, "ERROR : Disconnection while sending RESTART_REQ\n"}},
    {"flash-up", Step::kFlashUp, {0x02, 0x11, 0x18, 0x03}, kFlashUpAck, std::nullopt,
     {24, "ERROR : No FLASH_UP_ACK from ZEL-300/300E\n"}, {28, "ERROR : Disconnection while waiting for FLASH_UP_ACK\n"},
     std::nullopt},
};

struct StepCase {
  std::string name;
  const StepRow* row;
  // The exchange: 'A' its answer, 'N' its refusal, 'S' silence, 'L' the line lost after CAPI took
  // the frame, 'D' the line lost before CAPI confirmed it.
  char far_end;
  Outcome outcome;
};
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

std::vector<StepCase> StepCases() {
  std::vector<StepCase> cases;
  for (const StepRow& row : kStepRows) {
    const std::string step = row.name;
    cases.push_back({step + " acknowledged", &row, 'A', {0, ""}});
    if (row.refused) cases.push_back({step + " refused", &row, 'N', *row.refused});
    cases.push_back({step + " unanswered", &row, 'S', row.silent});
    cases.push_back({"line lost awaiting the " + step + " answer", &row, 'L', row.lost_waiting});
    if (row.lost_sending) cases.push_back({"line lost sending the " + step, &row, 'D', *row.lost_sending});
  }
  return cases;
}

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
  on_send = [&](const Sent&) {
    if (c.far_end == 'D') {
      QueueLineLoss();
      return;
    }
    QueueConfirmation();
    if (c.far_end == 'A') QueueBlock(c.row->answer);
    if (c.far_end == 'N') QueueBlock(kChecksumNack);
    if (c.far_end == 'L') QueueLineLoss();
  };
  const IsdnChecksumTable table = IsdnChecksumTable::ForImage(0x2AD4);
  g_bFlashUpUnanswered = false;

  int result = -1;
  switch (c.row->step) {
    case Step::kChecksum: result = isdn_upgrade::IsdnSendChecksumInf(*state, table, kIsdnImageChecksumIndex); break;
    case Step::kRestart: result = isdn_upgrade::IsdnRestart(*state); break;
    case Step::kFlashUp: result = isdn_upgrade::IsdnFlashUp(*state); break;
  }

  EXPECT_EQ(result, c.outcome.result);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().block, c.row->frame);
  if (*c.outcome.protocol != '\0') {
    EXPECT_THAT(protocol, HasSubstr(c.outcome.protocol));
  }
  // CAPI took the FLASH_UP_REQ and no acknowledgement came: the exchange may be flashing.
  EXPECT_EQ(g_bFlashUpUnanswered.load(), c.row->step == Step::kFlashUp && c.outcome.result != 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, IsdnUpgradeStep, ::testing::ValuesIn(StepCases()), testcases::NameOf<StepCase>);

// The exchange answers before CAPI confirms the frame: the answer counts.
TEST_F(IsdnUpgradeStep, AnAnswerBeforeTheSendingIsConfirmedCounts) {
  on_send = [&](const Sent&) {
    QueueBlock(kChecksumAck);
    QueueConfirmation();
  };

  EXPECT_EQ(isdn_upgrade::IsdnSendChecksumInf(*state, IsdnChecksumTable::ForImage(0x1234), kIsdnImageChecksumIndex), 0);
}

class IsdnUpgradeImageTest : public IsdnUpgradeStep {
 protected:
  IsdnUpgradeImageTest() {
    path_ = std::filesystem::temp_directory_path() / ("isdn_upgrade_image_" + std::to_string(::getpid()) + ".bin");
  }
  ~IsdnUpgradeImageTest() override { std::filesystem::remove(path_); }

  std::filesystem::path path_;
};

TEST_F(IsdnUpgradeImageTest, LoadingSumsTheImageIntoTheTableAndSetsTheTotal) {
  ASSERT_TRUE(platform::WriteWholeFile(path_.string(), Bytes(300, 0xFF)).Complete());
  isdn_upgrade::IsdnUpgradeImage image;

  ASSERT_EQ(isdn_upgrade::IsdnLoadImage(*state, path_.string(), image), 0);

  EXPECT_EQ(image.length, 300u);
  EXPECT_EQ(g_nTotalBytes.load(), 300);
  EXPECT_THAT(protocol, HasSubstr("\nChecksum ID: 10  Checksum : 0000\nChecksum ID: 11  Checksum : 2AD4\n"));
}

TEST_F(IsdnUpgradeImageTest, AnImageThatDoesNotOpenGives8) {
  for (const std::string& path : {path_.string(), std::filesystem::temp_directory_path().string()}) {
    isdn_upgrade::IsdnUpgradeImage image;
    EXPECT_EQ(isdn_upgrade::IsdnLoadImage(*state, path, image), 8) << path;
    EXPECT_FALSE(image.file.Valid());
  }
}

TEST_F(IsdnUpgradeImageTest, TheImageGoesWholeFromBlock0InTheUpgradesClass) {
  Bytes data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  ASSERT_TRUE(platform::WriteWholeFile(path_.string(), data).Complete());
  isdn_upgrade::IsdnUpgradeImage image;
  ASSERT_EQ(isdn_upgrade::IsdnLoadImage(*state, path_.string(), image), 0);
  on_send = [this](const Sent& s) {
    QueueConfirmation();
    QueueBlock({0x02, SERVICE_SW_UPGRADE, 0x16, 0x04, s.block[3], s.block[4], s.block[5], s.block[6], 0x03});
  };
  isdn_session::IsdnTransferClock clock;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sent.clear();
    ASSERT_EQ(isdn_upgrade::IsdnSendImage(*state, clock, image), 0);

    ASSERT_EQ(sent.size(), 10u);
    Bytes joined;
    for (std::size_t no = 0; no < sent.size(); ++no) {
      const Bytes& frame = sent[no].block;
      EXPECT_EQ(frame[1], SERVICE_SW_UPGRADE);
      EXPECT_EQ(frame[6], no);
      const std::size_t valid = std::size_t{frame[7]} << 8 | frame[8];
      joined.insert(joined.end(), frame.begin() + 9, frame.begin() + 9 + static_cast<std::ptrdiff_t>(valid));
    }
    EXPECT_EQ(sent.back().block[7], 0x03);  // 784 bytes in the last block
    EXPECT_EQ(sent.back().block[8], 0x10);
    EXPECT_EQ(joined, data);
  }
}

// The states over the upgrade's own steps, the call already up: the exchange refuses the image's
// checksum `refusals` times, then takes it.
class UpgradeOverOneCall : public isdn_upgrade::IsdnUpgradeLinkSteps {
 public:
  UpgradeOverOneCall(IsdnWaitState& wait, std::string path) : IsdnUpgradeLinkSteps(wait), path_(std::move(path)) {}
  int Init() override { return LoadImage(path_); }
  int Connect() override { return 0; }
  int Negotiate() override { return 0; }

 private:
  std::string path_;
};

TEST_F(IsdnUpgradeImageTest, ARefusedChecksumSendsTheImageAgainAndTheLastRefusalIsNoSuccess) {
  ASSERT_TRUE(platform::WriteWholeFile(path_.string(), Bytes(2500, 0x5A)).Complete());
  struct Case {
    int refusals;
    int result;
    std::size_t images;
  };
  for (const Case c : {Case{1, 0, 2}, Case{6, 18, 6}}) {
    SCOPED_TRACE(c.refusals);
    sent.clear();
    protocol.clear();
    int checks = 0;
    std::vector<std::uint8_t> kinds;  // the type byte of every frame sent
    on_send = [&](const Sent& s) {
      QueueConfirmation();
      const std::uint8_t type = s.block[2];
      kinds.push_back(type);
      if (type == DATA_PC) {
        QueueBlock({0x02, SERVICE_SW_UPGRADE, DATA_ACK, 0x04, s.block[3], s.block[4], s.block[5], s.block[6], 0x03});
      } else if (type == CHECKSUM_INF) {
        QueueBlock(++checks <= c.refusals ? kChecksumNack : kChecksumAck);
      } else if (type == RESTART_REQ) {
        QueueBlock(kRestartAck);
      } else if (type == FLASH_UP_REQ) {
        QueueBlock(kFlashUpAck);
      }
    };
    UpgradeOverOneCall steps(*state, path_.string());
    g_bDataSuccess = false;

    EXPECT_EQ(isdn_upgrade::RunIsdnUpgradeStates(steps), c.result);

    EXPECT_EQ(static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), DATA_PC)), 3 * c.images);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RESTART_REQ), c.refusals);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), FLASH_UP_REQ), c.result == 0 ? 1 : 0);
    EXPECT_EQ(g_bDataSuccess.load(), c.result == 0);
    EXPECT_EQ(protocol.find("Remote S/W Upgrade succeeded") != std::string::npos, c.result == 0);
  }
}

}  // namespace isdn_upgrade_steps_test
}  // namespace isdn_test
