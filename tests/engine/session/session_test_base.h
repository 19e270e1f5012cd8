// What every whole-session test fixture shares, whatever the link: a temporary folder with the
// user's database file and the trace file, settings in memory, status lines recorded, a scripted
// host, protocol time sped up, the session's globals in their starting state, and running one
// session as the progress dialog would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/test_folder.h"
#include "engine/core/frames.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "session_harness.h"

namespace harness {

class SessionTestBase : public ::testing::Test {
 protected:
  // An answer wait of five seconds takes half a second of real time: a busy machine's scheduler
  // has that long to run the exchange before the session sends its request again.
  static constexpr double kSpeedUp = 10;
  static constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};

  // folder: the temporary folder's name; trace_stamp: the trace file's start stamp.
  void SetUpSession(const char* folder, const char* trace_stamp, int connection_type) {
    dir_ = testfiles::MakeTestFolder(folder);
    profile_.Clear();
    status_.Clear();
    host_.Reset();
    platform::InstallProfile(&profile_);
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetTraceLocation(dir_.string(), trace_stamp);
    SetStatusLineListener(&status_);
    profile_.Write(settings::kConnectionType, connection_type);
    profile_.Write(settings::kSystemType, 0);
    g_AdminPassword = kAdminPassword;
    g_nResetCheck = 0;
    g_nSessionResult = -1;
    g_bDataSuccess = false;
    db_file_ = dir_ / "site.usr";
    g_strDBFilePath = db_file_.string();
  }

  // After the exchange has gone.
  void TearDownSession() {
    variant_.reset();
    SetStatusLineListener(nullptr);
    platform::InstallProfile(nullptr);
    platform::SetProtocolSpeedUp(1);
    testfiles::RemoveTestFolder(dir_);
  }

  // swlift's session: the variant for the test's scope, the system in swlift's numbering and the
  // software image (named by the system's rule, image_size bytes) as the chosen file.
  void SetUpUpgrade(const char* folder, const char* trace_stamp, int connection_type, int system_type,
                    const char* image_name, std::size_t image_size) {
    variant_.emplace(platform::kSwliftVariant);
    SetUpSession(folder, trace_stamp, connection_type);
    profile_.Write(settings::kSystemType, system_type);
    db_file_ = dir_ / image_name;
    WriteSoftwareImage(db_file_, image_size);
    g_strDBFilePath = db_file_.string();
  }

  void Upload() { profile_.Write(settings::kUpDownSelect, 0); }
  void Download() { profile_.Write(settings::kUpDownSelect, 1); }

  // Runs one session as the progress dialog would: the worker thread, then the start gate.
  void RunSession() { RunSession(DatabaseSessions()); }
  void RunSession(const SessionEntries& sessions) {
    std::thread worker([this, &sessions] { SessionThreadProc(host_, sessions); });
    g_evSessionStart.Set();
    worker.join();
  }

  // The status lines so far against the golden transcript of that name.
  void ExpectGolden(const std::string& name) { ExpectGoldenTranscript(status_.Transcript(), name, dir_); }

  std::filesystem::path dir_;
  std::filesystem::path db_file_;
  platform::MemoryProfileStore profile_;
  StatusRecorder status_;
  ScriptedHost host_;
  std::optional<platform::ScopedProgramVariant> variant_;
};

}  // namespace harness
