// Test doubles for the ZMODEM framing routines: FakeZmodemLink keeps every write the codec makes
// (one entry per write) and hands out scripted input as if it had already arrived on the line;
// RecordingView keeps what the display writes into the dialog's controls (texts and numbers); CodecRig puts a codec
// together over both; TraceFolder gives a test a trace file of its own. A read of an empty fake
// waits only two 5 ms polls, so silence is quick.
//
// Used on one thread only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/codec_over.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_display.h"
#include "links/zmodem_link.h"
#include "engine/zmodem/zmodem_state.h"
#include "logging/trace_file.h"

class FakeZmodemLink final : public ZmodemLink {
 public:
  // Bytes that have arrived from the peer; each call is one chunk that one read hands out.
  void Arrive(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    input_.emplace_back(bytes.begin(), bytes.end());
    pending_ += bytes.size();
  }
  void Arrive(std::string_view text) {
    Arrive(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Kept as a count: a stream of thousands of chunks is asked for it after every sub-packet.
  [[nodiscard]] std::size_t Pending() const { return pending_; }

  // Every byte written, in order.
  [[nodiscard]] std::vector<std::uint8_t> AllWritten() const {
    std::vector<std::uint8_t> all;
    for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }

  bool Write(std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    return write_result;
  }
  int Read(std::span<std::uint8_t> buffer) override {
    if (input_.empty() || buffer.empty()) return 0;
    auto& chunk = input_.front();
    const std::size_t n = std::min(buffer.size(), chunk.size());
    std::copy_n(chunk.begin(), n, buffer.begin());
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(n));
    if (chunk.empty()) input_.pop_front();
    pending_ -= n;
    return static_cast<int>(n);
  }
  bool WaitReadable(std::chrono::nanoseconds timeout) override {
    if (!input_.empty()) return true;
    std::this_thread::sleep_for(timeout);
    return false;
  }
  int Available() override { return static_cast<int>(Pending()); }
  int ReadPolls() const override { return read_polls; }
  bool IsLinkDown() override { return link_down; }
  void ClearRx() override {
    ++clear_rx_calls;
    input_.clear();
    pending_ = 0;
  }
  void ClearTx() override { ++clear_tx_calls; }

  std::vector<std::vector<std::uint8_t>> writes;
  bool write_result = true;
  bool link_down = false;
  int read_polls = 2;
  int clear_rx_calls = 0;
  int clear_tx_calls = 0;

 private:
  std::deque<std::vector<std::uint8_t>> input_;
  std::size_t pending_ = 0;
};

class RecordingView final : public TransferView {
 public:
  void SetText(TransferControl control, std::string text) override {
    texts[control] = text;
    history.emplace_back(control, std::move(text));
  }
  void SetProgress(const TransferProgress& p, std::string_view status) override {
    progress = p;
    ++progress_changes;
    if (p.moves_bar) position = p.transmitted;
    if (!status.empty()) SetText(kControlStatus, std::string(status));
  }
  void SetProgressRange(std::int64_t r) override { range = r; }
  void SetProgressPos(std::int64_t p) override { position = p; }

  // What a control shows: the counting controls formatted from their numbers.
  [[nodiscard]] std::string Text(TransferControl control) const {
    std::string text;
    if (progress.Text(control, text)) return text;
    const auto found = texts.find(control);
    return found == texts.end() ? std::string() : found->second;
  }

  std::map<TransferControl, std::string> texts;
  TransferProgress progress;
  int progress_changes = 0;
  std::vector<std::pair<TransferControl, std::string>> history;
  std::int64_t range = -1;
  std::int64_t position = -1;
};

// A folder of the test's own for the trace file (and any block file), removed afterwards.
class TraceFolder {
 public:
  TraceFolder() {
    static std::atomic<int> serial{0};
    path_ = testfiles::MakeTestFolder("ztrace_" + std::to_string(++serial));
    SetTraceLocation(path_.string(), "codec");
  }
  ~TraceFolder() { testfiles::RemoveTestFolder(path_); }
  TraceFolder(const TraceFolder&) = delete;
  TraceFolder& operator=(const TraceFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
  // The trace file's lines without their time of day.
  [[nodiscard]] std::vector<std::string> Lines() const { return testfiles::TraceTexts(TraceFilePath()); }

 private:
  std::filesystem::path path_;
};

// A codec over a fake link, with its state, display, stop flag and a trace file of its own.
struct CodecRig : CodecOver<FakeZmodemLink, RecordingView> {
  TraceFolder trace;
};
