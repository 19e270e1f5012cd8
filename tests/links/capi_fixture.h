// For the CAPI message layer's tests: a scripted CAPI installed as the process's (it keeps every
// message put and hands out the messages queued for fetching), and a fixture that starts from the
// layer's program-start state with a protocol file in the test's folder and a fixed dump clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "links/isdn/capi_api.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_protocol.h"

namespace isdn {

using Bytes = std::vector<std::uint8_t>;

class ScriptedCapi final : public CapiApi {
 public:
  bool Installed() override { return installed; }
  std::uint16_t Register(unsigned, unsigned, unsigned, unsigned, unsigned& error) override {
    error = 0;
    return 1;
  }
  unsigned Release(std::uint16_t) override { return 0; }
  unsigned PutMessage(std::uint16_t appl_id, const std::uint8_t* message) override {
    put_appl_ids.push_back(appl_id);
    puts.emplace_back(message, message + (message[0] | (message[1] << 8)));
    return put_result;
  }
  unsigned GetMessage(std::uint16_t, const std::uint8_t*& message) override {
    if (get_result != 0) return get_result;
    if (queued.empty()) return kCapiNoMessage;
    current = queued.front();
    queued.pop_front();
    message = current.data();
    return 0;
  }
  unsigned WaitForMessage(std::uint16_t, std::chrono::milliseconds) override {
    return queued.empty() ? kCapiNoMessage : 0;
  }
  bool GetVersion(std::array<std::uint8_t, 4>& version) override {
    version = {2, 0, 1, 1};
    return true;
  }
  unsigned GetProfile(unsigned, std::array<std::uint8_t, 64>& profile) override {
    profile.fill(0);
    profile[0] = 1;
    return profile_result;
  }

  bool installed = true;
  unsigned put_result = 0;
  unsigned get_result = 0;
  unsigned profile_result = 0;
  std::vector<Bytes> puts;
  std::vector<std::uint16_t> put_appl_ids;
  std::deque<Bytes> queued;
  Bytes current;
};

class CapiLayerFixture : public ::testing::Test {
 protected:
  CapiLayerFixture() {
    ResetCapiLayer();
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
