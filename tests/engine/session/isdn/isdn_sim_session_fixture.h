// A whole ISDN session against the simulated exchange over the simulated CAPI library, for either
// program: settings in memory, protocol time sped up, status lines recorded, the session's trace
// file and protocol files in the test's own folder (these in its "Trace"), and the exchange started
// from a script with the ISDN data phase as its data-phase hook. IsdnDbSimSessionTest adds
// dbferry's choices: a ZEL-20 and the user's database file in the test's folder.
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
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "session_harness.h"
#include "sim/capi/installed_isdn_line.h"
#include "sim/capi/isdn_data_phase.h"

namespace isdn_test {

class IsdnSimSessionFixture : public ::testing::Test {
 protected:
  // A waiting period of five seconds lasts half a second: room enough on a loaded machine for an
  // answer never to look late, which would add a retry line to a transcript.
  static constexpr double kSpeedUp = 10;

  IsdnSimSessionFixture(const platform::ProgramVariant& variant, const std::string& folder) : variant_(variant) {
    dir_ = testfiles::MakeTestFolder(folder);
    platform::InstallProfile(&profile_);
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetStatusLineListener(&status_);
    SetTraceLocation(dir_.string(), "isdn");
    g_IsdnSettings = IsdnSettings{};
    g_AdminPassword = {'1', '2', '3', '4'};
    g_strRemoteAddress = "0123456789";
    g_bDataSuccess = false;
    isdn_session::SetIsdnStartFolder(dir_.string(), true);
  }
  ~IsdnSimSessionFixture() override {
    StopExchange();
    isdn_session::SetIsdnAbortFlag(nullptr);
    isdn_session::SetIsdnStartFolder("", false);
    g_IsdnSettings = IsdnSettings{};
    SetTraceLocation("", "");
    SetStatusLineListener(nullptr);
    platform::InstallProfile(nullptr);
    platform::SetProtocolSpeedUp(1);
    testfiles::RemoveTestFolder(dir_);
  }

  // The exchange answers with version_ and the ISDN data phase (with its faults).
  void StartExchange(sim::IsdnLineScript script = {}, sim::IsdnDataFaults faults = {}) {
    script.exchange.version_text = version_;
    script.exchange.data_phase = sim::IsdnDataPhase(record_, harness::ExchangeBlock, std::move(faults));
    line_ = std::make_unique<sim::InstalledIsdnLine>(std::move(script));
  }
  // The exchange and the network gone, CAPI unloaded: the next StartExchange begins afresh.
  void StopExchange() { line_.reset(); }
  [[nodiscard]] sim::IsdnExchange& Exchange() { return line_->Exchange(); }

  // The text of the session's one file with this extension in the start folder's "Trace"
  // ("<none>": no such file).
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

  platform::ScopedProgramVariant variant_;
  std::string version_ = "QT30P-A1.00";  // a ZEL-300
  std::filesystem::path dir_;
  platform::MemoryProfileStore profile_;
  harness::StatusRecorder status_;
  harness::ScriptedHost host_;
  std::shared_ptr<sim::IsdnDataRecord> record_ = std::make_shared<sim::IsdnDataRecord>();
  std::unique_ptr<sim::InstalledIsdnLine> line_;
};

// A ZEL-20 (V2 '6', V3 '6'): its range is one block of 0x80000 bytes at 0x01000000 (512 DATA_PC
// frames).
inline constexpr std::uint32_t kSimZel20Base = 0x01000000;
inline constexpr std::uint32_t kSimZel20Size = 0x80000;

// dbferry's session with a ZEL-20 chosen and a ZEL-20 as the exchange, a download by default, into
// or from the user's file in the test's folder.
class IsdnDbSimSessionTest : public IsdnSimSessionFixture {
 protected:
  IsdnDbSimSessionTest() : IsdnSimSessionFixture(platform::kDbferryVariant, "isdn_session_e2e") {
    profile_.Write(settings::kSystemType, 3);
    version_ = "QT66P-A1.00";
    g_nResetCheck = 0;
    g_nUpDownSelect = 1;
    db_file_ = dir_ / "site.usr";
    g_strDBFilePath = db_file_.string();
  }

  // The user's file for an upload: the header of the exchange's version, then the range's data.
  [[nodiscard]] sim::Bytes WriteUploadFile() {
    CDBFileHeader header(db_file_.string());
    EXPECT_TRUE(header.WriteHeader(kProgramVersionText, version_, kSimZel20Base, kSimZel20Size));
    sim::Bytes data = harness::ExchangeBlock(kSimZel20Base, kSimZel20Size);
    const platform::UniqueFd file = platform::OpenForAppend(db_file_.string());
    EXPECT_TRUE(platform::WriteFully(file, data).Complete());
    return data;
  }

  std::filesystem::path db_file_;
};

}  // namespace isdn_test
