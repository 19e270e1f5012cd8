// Fakes of the two link interfaces the shared session steps talk to, for the unit tests of those
// steps, and a scope that captures what the steps report. The fakes play a scripted queue of
// results and record every call in one event list, so a test can check the order of what a step
// did (drop input, type ENTER, read, test the link).
//
// The fakes are used on one thread only.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "engine/session/console_login.h"
#include "engine/session/session_link.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "session_harness.h"

namespace fakes {

// The link-lost answers: the link is gone from the lost_from-th test on (1 = the first test);
// 0 means it never goes.
class LostScript {
 public:
  void LostFrom(int call) { lost_from_ = call; }
  bool Next() {
    ++calls_;
    return lost_from_ > 0 && calls_ >= lost_from_;
  }
  [[nodiscard]] int Calls() const { return calls_; }

 private:
  int lost_from_ = 0;
  int calls_ = 0;
};

class FakeConsoleLink final : public ConsoleLink {
 public:
  // Results of the coming sends, in order; true when the list runs out.
  void ScriptSends(std::vector<bool> results) { send_results_.assign(results.begin(), results.end()); }
  // The coming reads, in order; nothing came ("") when the list runs out.
  void ScriptReads(std::vector<std::optional<std::string>> reads) { reads_.assign(reads.begin(), reads.end()); }
  void LostFrom(int call) { lost_.LostFrom(call); }

  bool IsLinkLost() override {
    events.push_back("lost?");
    return lost_.Next();
  }
  void DiscardReceived() override { events.push_back("discard"); }
  bool SendConsoleText(std::string_view text) override {
    bool sent = true;
    if (!send_results_.empty()) {
      sent = send_results_.front();
      send_results_.pop_front();
    }
    events.push_back(std::string(sent ? "send:" : "send failed:") + std::string(text));
    if (sent) typed.emplace_back(text);
    return sent;
  }
  std::optional<std::string> ReadConsoleText() override {
    events.push_back("read");
    ++reads_done;
    if (reads_.empty()) return std::string();
    std::optional<std::string> next = reads_.front();
    reads_.pop_front();
    return next;
  }
  void PutBack(std::string_view received) override { events.push_back("put back:" + std::string(received)); }

  // Every call in order: "lost?", "discard", "send:<text>", "send failed:<text>", "read",
  // "put back:<text>".
  std::vector<std::string> events;
  // The texts that were sent successfully.
  std::vector<std::string> typed;
  int reads_done = 0;

  // The events without the link-lost tests.
  [[nodiscard]] std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    std::copy_if(events.begin(), events.end(), std::back_inserter(actions), [](const std::string& e) { return e != "lost?"; });
    return actions;
  }

 private:
  std::deque<bool> send_results_;
  std::deque<std::optional<std::string>> reads_;
  LostScript lost_;
};

using Bytes = std::vector<std::uint8_t>;

class FakeSessionLink final : public SessionLink {
 public:
  // Results of the coming sends (true: sent, false: failed); sent when the list runs out.
  void ScriptSends(const std::vector<bool>& results) {
    send_results_.clear();
    for (const bool sent : results) send_results_.push_back(sent ? FrameSend::kSent : FrameSend::kFailed);
  }
  void ScriptSends(std::vector<FrameSend> results) { send_results_.assign(results.begin(), results.end()); }
  // The coming receives: a frame, or nothing (the receive returns -1). -1 when the list runs out.
  void ScriptFrames(std::vector<std::optional<Bytes>> frames) { frames_.assign(frames.begin(), frames.end()); }
  void LostFrom(int call) { lost_.LostFrom(call); }

  bool IsLinkLost() override {
    events.push_back("lost?");
    return lost_.Next();
  }
  FrameSend SendFrame(std::span<const std::uint8_t> frame) override {
    FrameSend sent = FrameSend::kSent;
    if (!send_results_.empty()) {
      sent = send_results_.front();
      send_results_.pop_front();
    }
    events.push_back(sent == FrameSend::kSent ? "send" : sent == FrameSend::kShort ? "send short" : "send failed");
    if (sent != FrameSend::kFailed) sent_frames.emplace_back(frame.begin(), frame.end());
    return sent;
  }
  int ReceiveFrame(std::span<std::uint8_t> window) override {
    events.push_back("receive");
    if (frames_.empty()) return -1;
    const std::optional<Bytes> frame = frames_.front();
    frames_.pop_front();
    if (!frame) return -1;
    std::copy_n(frame->begin(), std::min(frame->size(), window.size()), window.begin());
    return static_cast<int>(frame->size());
  }

  [[nodiscard]] int LostTests() const { return lost_.Calls(); }
  [[nodiscard]] int Count(std::string_view event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  // Every call in order: "lost?", "send", "send short", "send failed", "receive".
  std::vector<std::string> events;
  std::vector<Bytes> sent_frames;  // whole or short

 private:
  std::deque<FrameSend> send_results_;
  std::deque<std::optional<Bytes>> frames_;
  LostScript lost_;
};

// For one test: status lines recorded, the trace file in a folder of its own (removed afterwards)
// and protocol time sped up.
class ScopedLineCapture {
 public:
  static constexpr double kSpeedUp = 50;

  ScopedLineCapture() {
    dir_ = testfiles::MakeTestFolder("session_units");
    SetTraceLocation(dir_.string(), "06010830");
    SetStatusLineListener(&status_);
    platform::SetProtocolSpeedUp(kSpeedUp);
  }
  ~ScopedLineCapture() {
    platform::SetProtocolSpeedUp(1);
    SetStatusLineListener(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }
  ScopedLineCapture(const ScopedLineCapture&) = delete;
  ScopedLineCapture& operator=(const ScopedLineCapture&) = delete;

  [[nodiscard]] std::vector<std::string> Lines() const { return status_.Lines(); }
  [[nodiscard]] std::vector<std::string> Transcript() const { return status_.Transcript(); }
  [[nodiscard]] const std::filesystem::path& Dir() const { return dir_; }

  // The texts of the trace file's lines (the "[hh:mm:ss.mmm]" prefix removed).
  [[nodiscard]] std::vector<std::string> TraceTexts() const { return testfiles::TraceTexts(TraceFilePath()); }

 private:
  std::filesystem::path dir_;
  harness::StatusRecorder status_;
};

}  // namespace fakes
