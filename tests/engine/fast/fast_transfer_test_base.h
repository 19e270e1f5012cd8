// The fixture of the FAST transfer tests: one data phase through the transfer object, as a
// session runs it (a request with the link's FAST runner, the transfer thread, its end), a
// database file of the test's own, the trace and what the dialog was shown, and the notices the
// transfer gave the user.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_bytes.h"
#include "engine/zmodem/fake_zmodem_link.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "platform/clock.h"
#include "sim/rcu_sim.h"

class FastTransferTest : public ::testing::Test {
 protected:
  // speed_up: how much faster protocol time runs (receive_speed_up: in a receive, when it is
  // another); link_code: the link the request names.
  FastTransferTest(double speed_up, std::uint16_t link_code, double receive_speed_up = 0)
      : link_code_(link_code),
        send_speed_up_(speed_up),
        receive_speed_up_(receive_speed_up > 0 ? receive_speed_up : speed_up) {
    platform::SetProtocolSpeedUp(speed_up);
  }
  ~FastTransferTest() override { platform::SetProtocolSpeedUp(1); }

  // The session's database file: old bytes around the block; for an upload (fill 0), the block
  // itself holds the file's own bytes.
  std::string MakeFile(std::size_t size, std::uint8_t fill) {
    const std::filesystem::path path = trace_.Path() / "site.usr";
    sim::Bytes bytes(size, fill);
    for (std::size_t i = 0; fill == 0 && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    testfiles::WriteFileBytes(path, bytes);
    return path.string();
  }

  struct Ran {
    int result = 0;
    TransferResult outcome;
    long bytes_done = 0;
  };

  // Runs the transfer until its thread ends; while_running (when given) runs meanwhile and may
  // stop it.
  Ran Run(TransferDirection direction, const std::string& path, std::uint64_t offset, std::uint32_t block,
          FastTransfer& fast, const SendForm* form = nullptr,
          const std::function<void(CZmodem&)>& while_running = {}) {
    FakeZmodemLink line;
    TransferCounters counters;
    TransferRequest request;
    request.direction = direction;
    request.link = &line;
    request.fast_transfer = &fast;
    request.by_fast = true;
    request.pacing = PacingInputs{link_code_, SystemKind::kZel20, 0, 0};
    request.path = path;
    request.block_offset = offset;
    request.block_size = block;
    request.send_form = form;
    request.counters = &counters;
    request.notice = [this](std::string_view text) { OnNotice(text); };
    platform::SetProtocolSpeedUp(direction == TransferDirection::kSend ? send_speed_up_ : receive_speed_up_);
    mark_ = trace_.Lines().size();
    CZmodem transfer(view_);
    std::promise<void> ended;
    const auto on_end = [&ended] { ended.set_value(); };
    EXPECT_TRUE(direction == TransferDirection::kSend ? transfer.StartSend(request, on_end)
                                                       : transfer.StartReceive(request, on_end));
    if (while_running) while_running(transfer);
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    transfer.Stop();
    return {transfer.Result(), transfer.Outcome(), counters.bytes_done.load()};
  }

  virtual void OnNotice(std::string_view text) {
    std::lock_guard guard(lock_);
    notices_.emplace_back(text);
  }
  std::vector<std::string> Notices() {
    std::lock_guard guard(lock_);
    return notices_;
  }

  // The trace's lines of the last data phase Run began.
  [[nodiscard]] std::vector<std::string> PhaseLines() const {
    std::vector<std::string> lines = trace_.Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(mark_, lines.size())));
    return lines;
  }

  TraceFolder trace_;
  RecordingView view_;

 private:
  const std::uint16_t link_code_;
  const double send_speed_up_;
  const double receive_speed_up_;
  std::size_t mark_ = 0;  // trace lines before the last data phase
  std::mutex lock_;
  std::vector<std::string> notices_;
};
