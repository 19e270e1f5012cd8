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
#include "session_test_base.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"

namespace harness {

namespace fs = std::filesystem;

constexpr std::uint32_t kZel100Block = 0x90000;
constexpr char kConsolePassword[] = "kvmtrz";

inline int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

using harness::FrameTypes;

class SerialSessionTest : public SessionTestBase {
 protected:
  void SetUp() override {
    SetUpSession("serial_session", "12141530", 2);
    pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    profile_.WriteString("COMConfiguration", "COM1", pty_->SlavePath());
    profile_.Write(settings::kConsolePassword, kConsolePassword);
    g_nPortIndex = 0;
    g_nBaudIndex = 6;
  }

  void TearDown() override {
    exchange_.reset();
    TearDownSession();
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

  std::uint8_t Flag1Of(const fs::path& path) {
    CDBFileHeader header(path.string());
    std::uint8_t flag1 = 0;
    EXPECT_TRUE(header.ReadFlag1(flag1));
    return flag1;
  }

  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
};


}  // namespace harness
