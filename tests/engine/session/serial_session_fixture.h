// The fixture of the serial session tests: a pseudo-terminal with the simulated exchange on its
// far end, settings in memory, the trace file in a temporary folder, status lines recorded, and
// protocol time sped up.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common/test_folder.h"
#include "engine/core/db_file_header.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"

namespace harness {

namespace fs = std::filesystem;

constexpr double kSpeedUp = 20;
constexpr std::uint32_t kZel300Block = 0x170000;
constexpr std::uint32_t kZel100Block = 0x90000;
constexpr char kConsolePassword[] = "kvmtrz";
constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};

inline int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

inline std::vector<std::uint8_t> FrameTypes(const sim::Record& record) {
  std::vector<std::uint8_t> types;
  for (const auto& frame : record.frames) types.push_back(frame.size() > 2 ? frame[2] : 0);
  return types;
}

class SerialSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("serial_session");
    profile_.Clear();
    status_.Clear();
    host_.Reset();
    platform::InstallProfile(&profile_);
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetTraceLocation(dir_.string(), "12141530");
    SetStatusLineListener(&status_);

    pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    profile_.WriteString("COMConfiguration", "COM1", pty_->SlavePath());
    profile_.Write(settings::kConnectionType, 2);
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kConsolePassword, kConsolePassword);
    g_nPortIndex = 0;
    g_nBaudIndex = 6;
    g_AdminPassword = kAdminPassword;
    g_nResetCheck = 0;
    g_nSessionResult = -1;
    g_bDataSuccess = false;
    db_file_ = dir_ / "site.usr";
    g_strDBFilePath = db_file_.string();
  }

  void TearDown() override {
    exchange_.reset();
    SetStatusLineListener(nullptr);
    platform::InstallProfile(nullptr);
    platform::SetProtocolSpeedUp(1);
    testfiles::RemoveTestFolder(dir_);
  }

  sim::Script ExchangeScript(const std::string& version) {
    sim::Script script;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = version;
    return script;
  }

  void StartExchange(const sim::Script& script) {
    exchange_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
    exchange_->Start();
  }

  void Upload() { profile_.Write(settings::kUpDownSelect, 0); }
  void Download() { profile_.Write(settings::kUpDownSelect, 1); }

  // Runs one session as the progress dialog would: the worker thread, then the start gate.
  void RunSession() {
    std::thread worker([this] { SessionThreadProc(host_, DatabaseSessions()); });
    g_evSessionStart.Set();
    worker.join();
  }

  // The status lines so far against the golden transcript of that name.
  void ExpectGolden(const std::string& name) { harness::ExpectGoldenTranscript(status_.Transcript(), name, dir_); }

  std::uint8_t Flag1Of(const fs::path& path) {
    CDBFileHeader header(path.string());
    std::uint8_t flag1 = 0;
    EXPECT_TRUE(header.ReadFlag1(flag1));
    return flag1;
  }

  fs::path dir_;
  fs::path db_file_;
  platform::MemoryProfileStore profile_;
  harness::StatusRecorder status_;
  harness::ScriptedHost host_;
  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
};


}  // namespace harness
