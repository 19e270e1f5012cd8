// A whole ISDN session against the simulated exchange over the simulated CAPI library, for either
// program: settings in memory, protocol time sped up, status lines recorded, the session's trace
// files in the test's own folder (its "Trace"), and the exchange started from a script with the
// ISDN data phase as its data-phase hook.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/test_folder.h"
#include "engine/session/isdn/isdn_trace_files.h"
#include "engine/session/isdn_settings.h"
#include "engine/session/session_state.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_library.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/memory_profile_store.h"
#include "platform/program_variant.h"
#include "session_harness.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/isdn_exchange.h"

namespace isdn_test {

class IsdnSimSessionFixture : public ::testing::Test {
 protected:
  static constexpr double kSpeedUp = 20;

  IsdnSimSessionFixture(const platform::ProgramVariant& variant, const std::string& folder) : variant_(variant) {
    dir_ = testfiles::MakeTestFolder(folder);
    platform::InstallProfile(&profile_);
    platform::SetProtocolSpeedUp(kSpeedUp);
    SetStatusLineListener(&status_);
    isdn::ResetCapiLayer();
    g_IsdnSettings = IsdnSettings{};
    g_AdminPassword = {'1', '2', '3', '4'};
    g_strRemoteAddress = "0123456789";
    g_bDataSuccess = false;
    isdn_session::SetIsdnStartFolder(dir_.string(), true);
  }
  ~IsdnSimSessionFixture() override {
    exchange_.reset();
    isdn::ResetCapiLayer();
    isdn::InstallCapi(nullptr);
    isdn_session::SetIsdnStartFolder("", false);
    SetStatusLineListener(nullptr);
    platform::InstallProfile(nullptr);
    platform::SetProtocolSpeedUp(1);
    testfiles::RemoveTestFolder(dir_);
  }

  // The exchange answers with version_ and the ISDN data phase (with its faults).
  void StartExchange(sim::IsdnLineScript script = {}, sim::IsdnDataFaults faults = {}) {
    script.exchange.version_text = version_;
    script.exchange.data_phase = sim::IsdnDataPhase(record_, harness::ExchangeBlock, std::move(faults));
    exchange_ = std::make_unique<sim::IsdnExchange>(std::move(script));
    library_ = std::make_unique<isdn::CapiLibrary>(sim::CapiSimLibraryFolder() + "/libcapi20.so.3");
    ASSERT_TRUE(library_->Loaded()) << library_->Reason();
    isdn::InstallCapi(library_.get());
  }

  // The text of the session's one file with this extension in the start folder's "Trace".
  std::string TraceFileText(const std::string& extension) const {
    if (!std::filesystem::exists(dir_ / "Trace")) return "<none>";
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "Trace")) {
      if (entry.path().extension() == extension && entry.path().filename().string().rfind("Remote", 0) == 0) {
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
  std::unique_ptr<sim::IsdnExchange> exchange_;
  std::unique_ptr<isdn::CapiLibrary> library_;
};

}  // namespace isdn_test
