#include "front_end_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "common/test_folder.h"
#include "frontend/wizard_state.h"
#include "engine/session/isdn_settings.h"
#include "engine/session/session_state.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/clock.h"

namespace frontend_test {

namespace fs = std::filesystem;

int RecordingProfile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  return store_.GetInt(section, key, fallback);
}

std::string RecordingProfile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
  return store_.GetString(section, key, fallback);
}

bool RecordingProfile::WriteInt(std::string_view section, std::string_view key, int value) {
  {
    std::lock_guard guard(lock_);
    writes_.push_back(std::string(section) + "/" + std::string(key) + "=" + std::to_string(value));
  }
  return store_.WriteInt(section, key, value);
}

bool RecordingProfile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  {
    std::lock_guard guard(lock_);
    writes_.push_back(std::string(section) + "/" + std::string(key) + "=" + std::string(value));
  }
  return store_.WriteString(section, key, value);
}

std::vector<std::string> RecordingProfile::Writes() const {
  std::lock_guard guard(lock_);
  return writes_;
}

void RecordingProfile::ForgetWrites() {
  std::lock_guard guard(lock_);
  writes_.clear();
}

void FrontEndTest::SetUp() {
  dir_ = testfiles::MakeTestFolder("dbtool");
  platform::InstallProfile(&profile_);
  platform::SetProtocolSpeedUp(1);
  SetTraceLocation(dir_.string(), "01010000");
  SetStatusLineListener(nullptr);

  // The state a fresh start of the program has.
  g_nProgramStep = STEP_SYSTEM_SELECT;
  g_bSessionRunning = false;
  g_bUserAbort = false;
  g_IsdnSettings = IsdnSettings{};
  g_strDBFilePath.clear();
  g_strRemoteAddress.clear();
  g_strSystemName.clear();
  g_nPortIndex = 0;
  g_nBaudIndex = 0;
  g_AdminPassword = {};
  g_nResetCheck = 0;
  g_strVersion.Set("");
  g_strStatusName.Set("");
  g_nSessionResult = -1;
  g_bDataSuccess = false;
  g_nShownBlockSize = 0;
  g_nBytesDone = 0;
  g_nRetryCount = 0;
  g_nTotalBytes = 0;
  g_evSessionStart.Reset();
}

void FrontEndTest::TearDown() {
  SetStatusLineListener(nullptr);
  platform::InstallProfile(nullptr);
  platform::SetProtocolSpeedUp(1);
  testfiles::RemoveTestFolder(dir_);
}

HeldSession& HeldSession::Instance() {
  static HeldSession session;
  return session;
}

const SessionEntries& HeldSession::Entries() {
  static const SessionEntries entries{&Run, &Run, &Run, &Run, &Run};
  return entries;
}

void HeldSession::Prepare(int result_code, bool data_success) {
  std::lock_guard guard(lock_);
  started_ = false;
  released_ = false;
  result_code_ = result_code;
  data_success_ = data_success;
  runs_ = 0;
}

bool HeldSession::WaitStarted(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [this] { return started_; });
}

bool HeldSession::Started() const {
  std::lock_guard guard(lock_);
  return started_;
}

void HeldSession::Release() {
  {
    std::lock_guard guard(lock_);
    released_ = true;
  }
  changed_.notify_all();
}

int HeldSession::Runs() const {
  std::lock_guard guard(lock_);
  return runs_;
}

int HeldSession::Run(SessionHost& /*host*/) {
  HeldSession& self = Instance();
  std::unique_lock guard(self.lock_);
  self.started_ = true;
  ++self.runs_;
  self.changed_.notify_all();
  // The limit only keeps a broken test from hanging.
  self.changed_.wait_for(guard, 20s, [&self] { return self.released_; });
  g_bDataSuccess = self.data_success_;
  return self.result_code_;
}

}  // namespace frontend_test
