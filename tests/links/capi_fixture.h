// For the CAPI message layer's tests: a fixture that installs a scripted CAPI with one controller as
// the process's and starts from the layer's program-start state, with a protocol file in the test's
// folder and a fixed dump clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "links/isdn/capi_api.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_protocol.h"
#include "links/isdn/scripted_capi.h"

namespace isdn {

using test::Bytes;
using test::ScriptedCapi;

class CapiLayerFixture : public ::testing::Test {
 protected:
  CapiLayerFixture() {
    ResetCapiLayer();
    capi_.SetControllers({2});
    InstallCapi(&capi_);
    SetProtocolClock([] { return std::chrono::milliseconds(75430); });
  }
  ~CapiLayerFixture() override {
    ResetCapiLayer();
    InstallCapi(nullptr);
  }

  [[nodiscard]] std::string ProtocolPath() const { return (folder_.Path() / "session.prt").string(); }
  void Open() { ASSERT_TRUE(OpenProtocolFile(ProtocolPath())); }
  [[nodiscard]] std::string ProtocolText() const { return testfiles::ReadFileText(ProtocolPath()); }

  testfiles::TestFolder folder_{"capi"};
  ScriptedCapi capi_;
};

}  // namespace isdn
