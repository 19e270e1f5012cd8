// FAST or ZMODEM, as the session decided it in the request: a request marked for FAST runs the
// link's FAST runner in place of ZMODEM, a request not marked never calls it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "engine/zmodem/zmodem_transfer.h"
#include "fake_zmodem_link.h"
#include "platform/clock.h"

namespace fast_or_zmodem_test {

// A link's FAST runner that records what it was asked and answers as told.
class RecordingFast final : public FastTransfer {
 public:
  explicit RecordingFast(int answer) : answer_(answer) {}
  int Run(CZmodem& /*transfer*/, TransferDirection direction) override {
    directions_.push_back(direction);
    return answer_;
  }
  [[nodiscard]] const std::vector<TransferDirection>& Directions() const { return directions_; }

 private:
  const int answer_;
  std::vector<TransferDirection> directions_;
};

// A request that the session marked for FAST runs the link's FAST runner in place of ZMODEM (and
// writes no ZMODEM byte); its answer decides the result, and a FAST transfer without a runner is a
// lost link. A request not marked for FAST never calls the runner.
TEST(FastOrZmodem, TheRequestDecidesAndTheLinksRunnerMovesTheData) {
  struct Case {
    const char* name;
    bool by_fast;
    std::optional<int> runner_answer;  // no runner when empty
    int result;
    int runs;
  };
  const std::vector<Case> cases = {
      {"FAST done", true, 0, kTransferOk, 1},
      {"FAST failed", true, 7, kTransferLinkLost, 1},
      {"FAST without a runner", true, std::nullopt, kTransferLinkLost, 0},
      {"ZMODEM beside a runner", false, 0, kTransferGaveUp, 0},
  };
  const TraceFolder folder;
  const std::filesystem::path file = folder.Path() / "site.usr";
  std::ofstream(file, std::ios::binary) << std::string(200, 'x');
  for (const TransferDirection direction : {TransferDirection::kSend, TransferDirection::kReceive}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (direction == TransferDirection::kSend ? ", send" : ", receive"));
      FakeZmodemLink line;  // silent: a ZMODEM transfer on it gives up
      RecordingFast fast(c.runner_answer.value_or(0));
      TransferRequest request;
      request.direction = direction;
      request.link = &line;
      request.fast_transfer = c.runner_answer ? &fast : nullptr;
      request.by_fast = c.by_fast;
      request.path = file.string();
      request.block_size = 100;
      platform::SetProtocolSpeedUp(200);
      RecordingView view;
      CZmodem transfer(view);
      std::promise<void> ended;
      const auto on_end = [&ended] { ended.set_value(); };
      ASSERT_TRUE(direction == TransferDirection::kSend ? transfer.StartSend(request, on_end)
                                                         : transfer.StartReceive(request, on_end));
      ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
      transfer.Stop();
      platform::SetProtocolSpeedUp(1);

      EXPECT_EQ(transfer.Result(), c.result);
      EXPECT_EQ(fast.Directions(), std::vector<TransferDirection>(static_cast<std::size_t>(c.runs), direction));
      if (c.by_fast) {
        EXPECT_TRUE(line.AllWritten().empty()) << "no ZMODEM byte on a FAST transfer";
      }
    }
  }
}

}  // namespace fast_or_zmodem_test
