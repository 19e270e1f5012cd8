// The block announcement in its TCP form: every pass starts with empty send and receive buffers,
// so an answer that came late to an earlier request, and is still pending, cannot stand as the
// answer to this block's request; the exchange is asked once for each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/core/frames.h"
#include "engine/core/session_buffers.h"
#include "engine/session/database_file.h"
#include "engine/session/db_block_steps.h"
#include "engine/session/session_link.h"
#include "engine/session/session_state.h"
#include "fake_links.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"

namespace tcp_db_confirm_test {

using ::testing::Contains;
using ::testing::ElementsAre;

std::vector<std::uint8_t> Frame(std::uint8_t type, std::vector<std::uint8_t> payload) {
  const MaintenanceFrame frame = BuildDataFrame(CLASS_CONTROL, type, payload);
  return {frame.Bytes().begin(), frame.Bytes().end()};
}

// The exchange answers each request at once into the receive buffer, and frames are cut from the
// receive buffer as the TCP receiver cuts them.
class AnsweringLink final : public SessionLink {
 public:
  bool IsLinkLost() override { return false; }
  FrameSend SendFrame(std::span<const std::uint8_t> frame) override {
    const std::uint8_t type = frame[2];
    requests.push_back(type);
    if (type == DATABASE_INF) (void)g_RecvBuffer.Append(Frame(DATABASE_RES, std::vector<std::uint8_t>(8, 0)));
    if (type == SERVICE_START_REQ) (void)g_RecvBuffer.Append(Frame(START_ACK, {SERVICE_DB_DOWNLOAD}));
    return FrameSend::kSent;
  }
  int ReceiveFrame(std::span<std::uint8_t> window) override {
    const int cut = g_RecvBuffer.CutFrame(FrameScan::kTcp, window);
    return cut > 0 ? cut : -1;
  }

  std::vector<std::uint8_t> requests;
};

TEST(TcpDbConfirmTest, ALateAnswerStillPendingIsDroppedBeforeTheBlockIsAnnounced) {
  fakes::ScopedLineCapture capture;
  platform::MemoryProfileStore profile;
  platform::InstallProfile(&profile);
  profile.Write(settings::kSystemType, 0);
  profile.Write(settings::kUpDownSelect, 1);
  g_RecvBuffer.Prepare(32768);
  g_SendBuffer.Prepare(32768);
  struct Case {
    const char* name;
    const DbConfirmForm& form;
    bool asked_once_each;
  };
  for (const Case& c : {Case{"TCP", kTcpDbConfirm, true}, Case{"serial, for contrast", kSerialDbConfirm, false}}) {
    SCOPED_TRACE(c.name);
    g_nDBBlockIndex = 0;
    // An earlier block's DATABASE_RES and START_ACK arrived after their requests had given up.
    (void)g_RecvBuffer.Append(Frame(DATABASE_RES, std::vector<std::uint8_t>(8, 0)));
    (void)g_RecvBuffer.Append(Frame(START_ACK, {SERVICE_DB_DOWNLOAD}));
    (void)g_SendBuffer.Append(Frame(SERVICE_START_REQ, {SERVICE_DB_DOWNLOAD}));
    AnsweringLink link;
    DatabaseFile file((capture.Dir() / "site.usr").string(), true);
    DbBlock block;

    EXPECT_EQ(ConfirmDbBlock(link, c.form, file, 0, block), StepOutcome::kSuccess);

    if (c.asked_once_each) {
      EXPECT_THAT(link.requests, ElementsAre(DATABASE_INF, SERVICE_START_REQ));
      EXPECT_EQ(g_RecvBuffer.Count(), 0) << "both answers were this block's own";
      EXPECT_EQ(g_SendBuffer.Count(), 0);
    } else {
      // The late answers stand for this block's: the fresh ones stay behind, unread.
      EXPECT_GT(g_RecvBuffer.Count(), 0);
    }
    g_RecvBuffer.Clear();
    g_SendBuffer.Clear();
  }
  EXPECT_THAT(capture.Lines(), Contains("Max Block Number : 1"));
  EXPECT_THAT(capture.Lines(), Contains("DB Address = 0x10000000, DB Size = 0x170000"));
  platform::InstallProfile(nullptr);
}

}  // namespace tcp_db_confirm_test
