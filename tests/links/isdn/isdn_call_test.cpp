// The connection manager over the simulated CAPI library and its network: a whole call, the
// refusals and losses a site sees, an offered call, and CAPI missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "common/eventually.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_library.h"
#include "links/isdn/capi_protocol.h"
#include "links/isdn/connection_manager.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/profile_store.h"
#include "sim/capi/capi_network.h"

namespace isdn {
namespace isdn_call_test {

using namespace std::chrono_literals;
using sim::CapiBytes;
using sim::CapiNetwork;
using sim::CapiNetworkScript;
using ::testing::HasSubstr;

// How long a wait for the network's next message may take on a busy machine; it ends on the message.
constexpr std::chrono::seconds kEventPatience{5};

const std::string kNumber = "0123456789";

bool IsPut(const CapiBytes& m, std::uint8_t command, std::uint8_t sub) { return m[4] == command && m[5] == sub; }

int CountPut(const std::vector<CapiBytes>& messages, std::uint8_t command, std::uint8_t sub) {
  int count = 0;
  for (const CapiBytes& m : messages) count += IsPut(m, command, sub) ? 1 : 0;
  return count;
}

class IsdnCallTest : public ::testing::Test {
 protected:
  IsdnCallTest() { ResetCapiLayer(); }
  ~IsdnCallTest() override {
    ResetCapiLayer();
    InstallCapi(nullptr);
    platform::SetProtocolSpeedUp(1.0);
  }

  void Start(CapiNetworkScript script = {}) {
    network = std::make_unique<CapiNetwork>(std::move(script));
    capi = std::make_unique<CapiLibrary>(sim::CapiSimLibraryFolder() + "/libcapi20.so.3");
    ASSERT_TRUE(capi->Loaded()) << capi->Reason();
    InstallCapi(capi.get());
    ConnectionManagerHooks hooks;
    hooks.protocol = [this](std::string_view text) { protocol += text; };
    hooks.dispatch_frame = [this] { ++dispatched; };
    hooks.packet_log = [this](std::string_view line) { packet_log += line; };
    manager = std::make_unique<ConnectionManager>(platform::kDbferryVariant, std::move(hooks));
  }

  // Polls CAPI as the session's wait loop does, sleeping in CAPI between messages.
  bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      manager->Handle_CAPI_Msg();
      static_cast<void>(Capi().WaitForMessage(manager->g_wApplId, 20ms));
    }
    return true;
  }

  void Connect() {
    ASSERT_EQ(manager->RegisterCAPI(), 1U);
    ASSERT_EQ(manager->ListenAllControllers(0), 0U);
    ASSERT_TRUE(PollUntil([&] { return manager->flags.bListenConf == 1; }));
    ASSERT_EQ(manager->Connect_h(manager->g_nConnectionID[0], kNumber, std::nullopt, 4, 0, 1, 0, {}), 0U);
    ASSERT_TRUE(PollUntil([&] { return manager->flags.bConnected == 1; }));
  }

  std::unique_ptr<CapiNetwork> network;
  std::unique_ptr<CapiLibrary> capi;
  std::unique_ptr<ConnectionManager> manager;
  std::string protocol;
  std::string packet_log;
  int dispatched = 0;
};

TEST_F(IsdnCallTest, AWholeCallCarriesDataBothWaysAndClears) {
  Start();
  Connect();
  // The network takes the call as up when our answer to its B3 activation reaches it.
  EXPECT_TRUE(testing_support::Eventually([&] { return network->CallUp(); }));
  const int id = manager->g_nConnectionID[0];
  EXPECT_EQ(manager->Slot(id).nState, Connected);

  const std::uint8_t request[] = {0x02, 0x10, 0x11, 0x01, 0x12, 0x03};
  ASSERT_EQ(manager->SendData_h(id, request, sizeof request, 1), 0U);
  ASSERT_TRUE(PollUntil([&] { return manager->flags.bDataB3Conf == 1; }));
  EXPECT_FALSE(manager->LastDataB3Failed());
  EXPECT_EQ(network->ReceiveBlock(kEventPatience), CapiBytes(std::begin(request), std::end(request)));

  const CapiBytes answer{0x02, 0x10, 0x12, 0x01, 0x12, 0x03};
  network->SendBlock(answer);
  ASSERT_TRUE(PollUntil([&] { return dispatched == 1; }));
  EXPECT_EQ(CapiBytes(manager->g_IsdnRecvBlock.data.begin(), manager->g_IsdnRecvBlock.data.begin() + 6), answer);
  EXPECT_EQ(packet_log, "02 10 12 01 12 03 \n");
  EXPECT_TRUE(network->WaitForPut([](const auto& m) { return CountPut(m, 0x86, 0x83) == 1; }, kEventPatience));

  manager->DisconnectAll(5, 1);
  EXPECT_EQ(manager->g_nConnectionID[0], -1);
  EXPECT_EQ(manager->flags.bLineDisconnected, 1);
  EXPECT_FALSE(network->CallUp());
  // The last response is on its way to the network when the clearing returns.
  EXPECT_TRUE(network->WaitForPut([](const auto& m) { return CountPut(m, 0x04, 0x83) == 1; }, kEventPatience));  // DISCONNECT_RESP
  const auto put = network->Received();
  EXPECT_EQ(CountPut(put, 0x84, 0x80), 1);  // DISCONNECT_B3_REQ
  EXPECT_EQ(CountPut(put, 0x04, 0x80), 1);  // DISCONNECT_REQ

  manager->ReleaseCAPI();
  EXPECT_TRUE(PollUntil([&] { return !network->Registered(); }));
}

// A B channel carries 64 kbit/s: a DATA_PC frame takes about 130 ms on the line, and the next one
// waits for it, in each direction. (Only lower bounds: a loaded machine may take longer.)
TEST_F(IsdnCallTest, AtTheBChannelsRateEachBlockCrossesAfterTheOneBefore) {
  constexpr int kRate = 64000;
  Start(CapiNetworkScript{.b_channel_bits_per_second = kRate});
  Connect();
  const int id = manager->g_nConnectionID[0];
  const CapiBytes frame(1036, 0x55);
  const auto line_time = sim::BChannelTime(frame.size(), kRate);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(line_time).count(), 129'875);  // 1039 bytes

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(manager->SendData_h(id, frame.data(), static_cast<std::uint16_t>(frame.size()), 1), 0U);
  ASSERT_EQ(manager->SendData_h(id, frame.data(), static_cast<std::uint16_t>(frame.size()), 2), 0U);
  EXPECT_EQ(network->ReceiveBlock(2s), frame);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, line_time);
  EXPECT_EQ(network->ReceiveBlock(2s), frame);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 2 * line_time);

  const auto answered = std::chrono::steady_clock::now();
  network->SendBlock(frame);
  network->SendBlock(frame);
  ASSERT_TRUE(PollUntil([&] { return dispatched == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 2 * line_time);
}

TEST_F(IsdnCallTest, WithEveryConnectionTakenTheCallIsRefusedAtOnce) {
  Start(CapiNetworkScript{.b_channels = 30});
  ASSERT_EQ(manager->RegisterCAPI(), 1U);
  for (int i = 0; i < kConnectionSlots; ++i) {
    int entry = -1;
    ASSERT_EQ(manager->Connect_h(entry, kNumber, std::nullopt, 4, 0, 1, 0, {}), 0U);
  }
  EXPECT_EQ(manager->Connect_h(manager->g_nConnectionID[0], kNumber, std::nullopt, 4, 0, 1, 0, {}), 0x1108U);
  EXPECT_EQ(manager->g_nConnectionID[0], -1);
}

TEST_F(IsdnCallTest, ARefusedCallFreesItsEntry) {
  struct Case {
    const char* name;
    CapiNetworkScript script;
    std::string number;
    int line_flag;  // a call that got as far as a PLCI ends with DISCONNECT_IND
  };
  const Case cases[] = {
      {"connect confirmation fails", {.refuse_connect_info = 0x2003}, kNumber, 0},
      {"busy", {.refuse_reason = 0x3491}, kNumber, 1},
      {"wrong number", {}, "999", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.script);
    ASSERT_EQ(manager->RegisterCAPI(), 1U);
    ASSERT_EQ(manager->Connect_h(manager->g_nConnectionID[1], c.number, std::nullopt, 4, 0, 1, 0, {}), 0U);
    EXPECT_TRUE(PollUntil([&] { return manager->g_nConnectionID[1] == -1; }));
    EXPECT_EQ(manager->Slot(0).bInUse, 0);
    EXPECT_EQ(manager->flags.bLineDisconnected, c.line_flag);
    EXPECT_EQ(manager->flags.bConnected, 0);
    if (c.line_flag == 1) {
      EXPECT_TRUE(network->WaitForPut([](const auto& m) { return CountPut(m, 0x04, 0x83) == 1; }, kEventPatience));
    }
    manager.reset();
    InstallCapi(nullptr);
    capi.reset();
    network.reset();
  }
}

TEST_F(IsdnCallTest, ALineDropEndsTheCallAndTellsTheSession) {
  Start();
  Connect();
  g_bIsdnVerbose = true;
  network->ClearCall(0x3301, 0x3301);
  ASSERT_TRUE(PollUntil([&] { return manager->flags.bLineDisconnected == 1; }));
  EXPECT_EQ(manager->flags.bConnected, 0);
  EXPECT_EQ(manager->g_nConnectionID[0], -1);
  EXPECT_THAT(protocol, HasSubstr("  Reason_B3 0x3301: "));
  EXPECT_TRUE(network->WaitForPut([](const auto& m) { return CountPut(m, 0x04, 0x83) == 1; }, kEventPatience));
  const auto put = network->Received();
  EXPECT_EQ(CountPut(put, 0x84, 0x83), 1);
  EXPECT_EQ(CountPut(put, 0x04, 0x80), 0);  // the network cleared: we ask for nothing
  std::uint8_t byte = 0;
  EXPECT_EQ(manager->SendData_h(0, &byte, 1, 1), 0xFFFFU);
}

TEST_F(IsdnCallTest, AnOfferedCallIsRefusedWhileOurCallGoesOn) {
  Start();
  Connect();
  network->OfferCall("555");
  ASSERT_TRUE(PollUntil([&] { return CountPut(network->Received(), 0x02, 0x83) == 1; }));
  const auto put = network->Received();
  const auto refusal = std::find_if(put.begin(), put.end(), [](const CapiBytes& m) { return IsPut(m, 0x02, 0x83); });
  ASSERT_NE(refusal, put.end());
  EXPECT_EQ((*refusal)[12], 2);  // Reject: call rejected
  EXPECT_EQ(CountPut(put, 0x01, 0x80), 0);  // never alerted
  EXPECT_EQ(manager->g_nConnectionID[0], 0);
  EXPECT_EQ(manager->g_nConnectionID[1], -1);
  EXPECT_EQ(manager->flags.bConnected, 1);
  EXPECT_THAT(protocol, HasSubstr("caller: \"555\""));
}

TEST_F(IsdnCallTest, ASilentNetworkEndsTheClearingWithinItsLimits) {
  platform::SetProtocolSpeedUp(10.0);
  Start();
  Connect();
  network->SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  manager->DisconnectAll(5, 1);  // 500 ms of real time
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(manager->g_nConnectionID[0], 0);  // the call is not ours to forget
}

TEST_F(IsdnCallTest, WithoutCapiNothingIsRegistered) {
  struct Case {
    const char* name;
    bool library;
    bool network;
    CapiNetworkScript script;
    const char* text;
  };
  const Case cases[] = {
      {"library missing", false, true, {}, "\nError: ISDN-driver not installed\n"},
      {"no network behind it", true, false, {}, "\nError: ISDN-driver not installed\n"},
      {"not installed", true, true, {.installed = false}, "\nError: ISDN-driver not installed\n"},
      {"no controller", true, true, {.controllers = 0}, "\nError: No ISDN-controller installed\n"},
      {"registration refused", true, true, {.register_error = 0x1001},
       "\nError: registering the application in function RegisterCAPI, code: 1001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CapiNetwork> net = c.network ? std::make_unique<CapiNetwork>(c.script) : nullptr;
    CapiLibrary library(c.library ? sim::CapiSimLibraryFolder() + "/libcapi20.so.3"
                                          : sim::CapiSimLibraryFolder() + "/missing/libcapi20.so.3");
    EXPECT_EQ(library.Loaded(), c.library);
    std::string text;
    ConnectionManagerHooks hooks;
    hooks.protocol = [&](std::string_view t) { text += t; };
    InstallCapi(&library);
    ConnectionManager m(platform::kDbferryVariant, std::move(hooks));
    EXPECT_EQ(m.RegisterCAPI(), 0U);
    InstallCapi(nullptr);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(IsdnCallTest, TheProcessCapiNamedByTheSettingCarriesTheCall) {
  platform::MemoryProfileStore profile;
  platform::InstallProfile(&profile);
  ASSERT_TRUE(profile.Write(settings::kCapiLibrary, sim::CapiSimLibraryFolder() + "/libcapi20.so.3"));
  network = std::make_unique<CapiNetwork>();
  ConnectionManagerHooks hooks;
  hooks.protocol = [this](std::string_view text) { protocol += text; };
  manager = std::make_unique<ConnectionManager>(platform::kSwliftVariant, std::move(hooks));
  ASSERT_EQ(manager->RegisterCAPI(), 1U) << protocol;
  ASSERT_EQ(manager->Connect_h(manager->g_nConnectionID[0], kNumber, std::nullopt, 4, 0, 1, 0, {}), 0U);
  EXPECT_TRUE(PollUntil([&] { return manager->flags.bConnected == 1; }));
  manager->DisconnectAll(5, 1);
  EXPECT_EQ(manager->g_nConnectionID[0], -1);
  manager->ReleaseCAPI();
  platform::InstallProfile(nullptr);
}

}  // namespace isdn_call_test
}  // namespace isdn
