// The fixture of the front end's tests: settings in memory with every write noted, this test's own
// temporary folder (the trace file goes there), and the wizard's and the session's process-wide
// state as a fresh start of the program leaves it. Also a session that the test holds open, so the
// progress dialog can be worked while a session runs.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/session/session_worker.h"
#include "modal_driver.h"
#include "platform/memory_profile_store.h"

namespace frontend_test {

// Settings in memory; every write is noted as "Section/Key=value". Any thread may use it.
class RecordingProfile final : public platform::ProfileStore {
 public:
  [[nodiscard]] int GetInt(std::string_view section, std::string_view key, int fallback) const override;
  [[nodiscard]] std::string GetString(std::string_view section, std::string_view key,
                                      std::string_view fallback) const override;
  bool WriteInt(std::string_view section, std::string_view key, int value) override;
  bool WriteString(std::string_view section, std::string_view key, std::string_view value) override;

  // Writes noted so far, in order; ForgetWrites starts the note again (values stay).
  [[nodiscard]] std::vector<std::string> Writes() const;
  void ForgetWrites();
  [[nodiscard]] bool Contains(std::string_view section, std::string_view key) const { return store_.Contains(section, key); }

 private:
  platform::MemoryProfileStore store_;
  mutable std::mutex lock_;
  std::vector<std::string> writes_;
};

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  RecordingProfile profile_;
};

// A session the test holds open: it tells when it has started, waits until the test releases it
// (or a safety limit passes), then reports the data phase's outcome and returns the result code.
// Every connection type runs it.
class HeldSession {
 public:
  static HeldSession& Instance();
  static const SessionEntries& Entries();

  // Arms the next run: the outcome it will report. The count of runs starts again.
  void Prepare(int result_code, bool data_success);
  [[nodiscard]] bool WaitStarted(std::chrono::milliseconds limit = 5s);
  [[nodiscard]] bool Started() const;
  // Lets the running (or next) session end.
  void Release();
  [[nodiscard]] int Runs() const;

 private:
  static int Run(SessionHost& host);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
  int result_code_ = 0;
  bool data_success_ = false;
  int runs_ = 0;
};

}  // namespace frontend_test
