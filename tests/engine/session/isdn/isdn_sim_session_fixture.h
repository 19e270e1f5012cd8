// dbferry's whole ISDN session against the simulated exchange over the simulated CAPI library: a
// start folder of the test's own for the protocol file and packet log, the settings in memory, a
// ZEL-20 as the chosen system and the exchange, the status lines recorded and the protocol's time
// sped up. The test scripts the line and the exchange, then runs RunIsdnSession.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/test_folder.h"
#include "engine/core/db_file_header.h"
#include "engine/session/isdn/isdn_db_session.h"
#include "engine/session/isdn/isdn_trace_files.h"
#include "engine/session/isdn_settings.h"
#include "engine/session/session_state.h"
#include "links/isdn/capi_layer.h"
#include "logging/trace_file.h"
#include "links/isdn/capi_library.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/installed_isdn_line.h"

namespace isdn_test {

// A ZEL-20 (V2 '6', V3 '6'): its range is one block of 0x80000 bytes at 0x01000000 (512 DATA_PC
// frames).
inline constexpr std::uint32_t kSimZel20Base = 0x01000000;
inline constexpr std::uint32_t kSimZel20Size = 0x80000;

class IsdnSimSessionTest : public ::testing::Test {
 protected:
  static constexpr double kSpeedUp = 20;

  IsdnSimSessionTest() {
    dir_ = testfiles::MakeTestFolder("isdn_session_e2e");
    platform::InstallProfile(&profile_);
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetStatusLineListener(&status_);
    profile_.Write(settings::kSystemType, 3);
    g_IsdnSettings = IsdnSettings{};
    g_AdminPassword = {'1', '2', '3', '4'};
    g_strRemoteAddress = "0123456789";
    g_nResetCheck = 0;
    g_bDataSuccess = false;
    g_nUpDownSelect = 1;
    db_file_ = dir_ / "site.usr";
    g_strDBFilePath = db_file_.string();
    isdn_session::SetIsdnStartFolder(dir_.string(), true);
    SetTraceLocation(dir_.string(), "isdn");
  }
  ~IsdnSimSessionTest() override {
    StopExchange();
    isdn_session::SetIsdnAbortFlag(nullptr);
    isdn_session::SetIsdnStartFolder("", false);
    SetTraceLocation("", "");
    g_IsdnSettings = IsdnSettings{};
    SetStatusLineListener(nullptr);
    platform::InstallProfile(nullptr);
    platform::SetProtocolSpeedUp(1);
    testfiles::RemoveTestFolder(dir_);
  }

  void StartExchange(sim::IsdnLineScript script, sim::IsdnDataFaults faults = {}) {
    script.exchange.version_text = exchange_version_;
    script.exchange.data_phase = sim::IsdnDataPhase(record_, harness::ExchangeBlock, std::move(faults));
    line_ = std::make_unique<sim::InstalledIsdnLine>(std::move(script));
  }
  // The exchange and the network gone, CAPI unloaded: the next StartExchange begins afresh.
  void StopExchange() { line_.reset(); }
  [[nodiscard]] sim::IsdnExchange& Exchange() { return line_->Exchange(); }

  // The user's file for an upload: the header of the exchange's version, then the range's data.
  [[nodiscard]] sim::Bytes WriteUploadFile() {
    CDBFileHeader header(db_file_.string());
    EXPECT_TRUE(header.WriteHeader(kProgramVersionText, exchange_version_, kSimZel20Base, kSimZel20Size));
    sim::Bytes data = harness::ExchangeBlock(kSimZel20Base, kSimZel20Size);
    const platform::UniqueFd file = platform::OpenForAppend(db_file_.string());
    EXPECT_TRUE(platform::WriteFully(file, data).Complete());
    return data;
  }

  // The text of the one file with this extension in the start folder's "Trace" ("<none>": none).
  [[nodiscard]] std::string TraceFileText(const std::string& extension) const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "Trace", error)) {
      if (entry.is_regular_file() && entry.path().extension() == extension &&
          entry.path().filename().string().rfind("Remote", 0) == 0) {
        const auto whole = platform::ReadWholeFile(entry.path().string());
        return std::string(whole.bytes.begin(), whole.bytes.end());
      }
    }
    return "<none>";
  }

  std::filesystem::path dir_;
  std::filesystem::path db_file_;
  std::string exchange_version_ = "QT66P-A1.00";
  platform::MemoryProfileStore profile_;
  harness::StatusRecorder status_;
  harness::ScriptedHost host_;
  std::shared_ptr<sim::IsdnDataRecord> record_ = std::make_shared<sim::IsdnDataRecord>();
  std::unique_ptr<sim::InstalledIsdnLine> line_;
};

}  // namespace isdn_test
