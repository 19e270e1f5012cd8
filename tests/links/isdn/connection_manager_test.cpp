// The connection manager against a scripted CAPI: registration, the call's life message by
// message, the requests' wire form, the refusals and the messages that name no connection of ours.
#include "links/isdn/connection_manager.h"

#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "links/isdn/scripted_capi.h"
#include "platform/clock.h"

namespace isdn {
namespace connection_manager_test {

using test::AddressOf;
using test::Bytes;
using test::CommandOf;
using test::Confirmation;
using test::Message;
using test::NumberOf;
using test::ScriptedCapi;
using test::SubOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint32_t kPlci = 0x0101;     // controller 1, PLCI 1
constexpr std::uint32_t kNcci = 0x010101;   // its first B3 link
constexpr std::uint32_t kOtherPlci = 0x0201;

struct Put {
  std::uint8_t command;
  std::uint8_t sub;
  bool operator==(const Put&) const = default;
};

std::vector<Put> PutKinds(const std::vector<Bytes>& messages) {
  std::vector<Put> kinds;
  for (const Bytes& m : messages) kinds.push_back({CommandOf(m), SubOf(m)});
  return kinds;
}

constexpr Put kConnectReq{0x02, 0x80};
constexpr Put kConnectResp{0x02, 0x83};
constexpr Put kConnectActiveResp{0x03, 0x83};
constexpr Put kDisconnectReq{0x04, 0x80};
constexpr Put kDisconnectResp{0x04, 0x83};
constexpr Put kConnectB3Req{0x82, 0x80};
constexpr Put kConnectB3Resp{0x82, 0x83};
constexpr Put kConnectB3ActiveResp{0x83, 0x83};
constexpr Put kDisconnectB3Req{0x84, 0x80};
constexpr Put kDisconnectB3Resp{0x84, 0x83};
constexpr Put kDataB3Req{0x86, 0x80};
constexpr Put kDataB3Resp{0x86, 0x83};

class ConnectionManagerTest : public ::testing::Test {
 protected:
  ConnectionManagerTest() {
    ResetCapiLayer();
    InstallCapi(&capi);
    capi.SetControllers({2});
  }
  ~ConnectionManagerTest() override {
    ResetCapiLayer();
    InstallCapi(nullptr);
    platform::SetProtocolSpeedUp(1.0);
  }

  ConnectionManager Make(const platform::ProgramVariant& variant = platform::kDbferryVariant) {
    ConnectionManagerHooks hooks;
    hooks.protocol = [this](std::string_view text) { protocol += text; };
    hooks.dispatch_frame = [this] { ++dispatched; };
    hooks.packet_log = [this](std::string_view line) { packet_log += line; };
    return ConnectionManager(variant, std::move(hooks));
  }

  // Registers and places the session's call on entry 0 up to the state given.
  void CallUpTo(ConnectionManager& manager, ConnectionState state) {
    ASSERT_NE(manager.RegisterCAPI(), 0U);
    ASSERT_EQ(manager.Connect_h(manager.g_nConnectionID[0], "0123456789", std::nullopt, 4, 0, 1, 0, {}), 0U);
    const int id = manager.g_nConnectionID[0];
    const auto deliver = [&](Bytes message) {
      capi.waiting.push_back(std::move(message));
      manager.Handle_CAPI_Msg();
    };
    if (state >= D_ConnectPending) deliver(Confirmation(0x02, static_cast<std::uint16_t>(id), kPlci));
    if (state >= D_Connected) deliver(Message(0x03, 0x82, 7, kPlci, [](auto& w) { w.EmptyStructs(3); }));
    if (state >= B_ConnectPending) deliver(Confirmation(0x82, 0, kNcci));
    if (state >= Connected) deliver(Message(0x83, 0x82, 8, kNcci, [](auto& w) { w.EmptyStructs(1); }));
    ASSERT_EQ(manager.Slot(id).nState, state);
    capi.put.clear();
  }

  void Deliver(ConnectionManager& manager, Bytes message) {
    capi.waiting.push_back(std::move(message));
    manager.Handle_CAPI_Msg();
  }

  ScriptedCapi capi;
  std::string protocol;
  std::string packet_log;
  int dispatched = 0;
};

TEST_F(ConnectionManagerTest, RegistrationCountsControllersOrSaysWhyNot) {
  struct Case {
    const char* name;
    bool installed;
    int controllers;  // -1: the general profile cannot be read
    unsigned register_error;
    unsigned result;
    const char* text;
  };
  const Case cases[] = {
      {"not installed", false, 1, 0, 0, "\nError: ISDN-driver not installed\n"},
      {"no controller", true, 0, 0, 0, "\nError: No ISDN-controller installed\n"},
      {"no profile", true, -1, 0, 0, "\nError: No ISDN-controller installed\n"},
      {"refused", true, 1, 0x1002, 0, "\nError: registering the application in function RegisterCAPI, code: 1002\n"},
      {"two controllers", true, 2, 0, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capi.installed = c.installed;
    capi.register_error = c.register_error;
    capi.SetControllers({});
    if (c.controllers < 0) capi.profiles.clear();
    if (c.controllers > 0) capi.profiles[0][0] = static_cast<std::uint8_t>(c.controllers);
    protocol.clear();
    ConnectionManager manager = Make();
    EXPECT_EQ(manager.RegisterCAPI(), c.result);
    EXPECT_EQ(protocol, c.text);
    EXPECT_EQ(manager.g_wApplId, c.result != 0 ? 1 : 0);
  }
}

TEST_F(ConnectionManagerTest, ReleaseReportsARefusal) {
  ConnectionManager manager = Make();
  capi.release_code = 0x1101;
  manager.ReleaseCAPI();
  EXPECT_EQ(protocol, "Error: deregistering the application in function ReleaseCAPI, code: 0x1101\n");
}

TEST_F(ConnectionManagerTest, ListensOnEveryControllerAndStopsAtTheFirstRefusal) {
  capi.SetControllers({2, 2, 2});
  ConnectionManager manager = Make();
  ASSERT_EQ(manager.RegisterCAPI(), 3U);
  EXPECT_EQ(manager.ListenAllControllers(0), 0U);
  ASSERT_EQ(capi.put.size(), 3U);
  EXPECT_EQ(capi.put[2], (Bytes{26, 0, 1, 0, 0x05, 0x80, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(AddressOf(capi.put[0]), 1U);

  capi.put.clear();
  capi.put_code = 0x1103;
  EXPECT_EQ(manager.ListenAllControllers(0), 0x1103U);
  EXPECT_TRUE(capi.put.empty());
}

TEST_F(ConnectionManagerTest, TheSessionsCallRequestIs52Bytes) {
  ConnectionManager manager = Make();
  ASSERT_NE(manager.RegisterCAPI(), 0U);
  ASSERT_EQ(manager.Connect_h(manager.g_nConnectionID[0], "0123456789", std::nullopt, 4, 0, 1, 0, {}), 0U);
  EXPECT_EQ(manager.g_nConnectionID[0], 0);
  ASSERT_EQ(capi.put.size(), 1U);
  const Bytes expected{52,   0,    1,    0,    0x02, 0x80, 0,    0,     // header: number = connection ID 0
                       1,    0,    0,    0,                             // controller 1
                       2,    0,                                         // CIP value
                       11,   0x80, '0',  '1',  '2',  '3',  '4',  '5',  '6', '7', '8', '9',
                       0,                                               // calling party number
                       5,    0x80, 0x50, 0x2A, 0x2A, 0x2A,              // called party subaddress
                       0,                                               // calling party subaddress
                       9,    0,    0,    1,    0,    0,    0,    0,    0,    0,
                       0,    0,    0,                                   // BC, LLC, HLC
                       4,    0,    0,    0,    0};
  EXPECT_EQ(capi.put[0], expected);
}

TEST_F(ConnectionManagerTest, OwnNumberAndB3ConfigurationGoIntoTheRequest) {
  ConnectionManager manager = Make();
  ASSERT_NE(manager.RegisterCAPI(), 0U);
  const std::uint8_t b3_configuration[] = {2, 0xAA, 0xBB};
  ASSERT_EQ(manager.Connect_h(manager.g_nConnectionID[1], "12", "34", 4, 0, 1, 0, b3_configuration), 0U);
  const Bytes& request = capi.put.at(0);
  const Bytes calling{4, 0x00, 0x80, '3', '4'};
  EXPECT_NE(std::search(request.begin(), request.end(), calling.begin(), calling.end()), request.end());
  const Bytes b_protocol{11, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB};
  EXPECT_NE(std::search(request.begin(), request.end(), b_protocol.begin(), b_protocol.end()), request.end());
  EXPECT_EQ(request[0], request.size());
}

TEST_F(ConnectionManagerTest, CipValueIsTheLowestBitOfTheMask) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {{4, 2}, {0, 0}, {1, 0}, {5, 0}, {6, 1}, {0x80000000, 31}};
  for (const auto& [mask, value] : cases) {
    SCOPED_TRACE(mask);
    capi.put.clear();
    ConnectionManager manager = Make();
    ASSERT_NE(manager.RegisterCAPI(), 0U);
    ASSERT_EQ(manager.Connect_h(manager.g_nConnectionID[0], "1", std::nullopt, mask, 0, 1, 0, {}), 0U);
    EXPECT_EQ(capi.put.at(0)[12] | (capi.put.at(0)[13] << 8), value);
  }
}

TEST_F(ConnectionManagerTest, ARequestOnAnEntryInUseOrWithNoFreeConnectionSendsNothing) {
  ConnectionManager manager = Make();
  ASSERT_NE(manager.RegisterCAPI(), 0U);
  int entry = 3;
  EXPECT_EQ(manager.Connect_h(entry, "1", std::nullopt, 4, 0, 1, 0, {}), 0xFFFFU);
  EXPECT_EQ(protocol, "Connect_h: Connection is already in use\n");
  EXPECT_TRUE(capi.put.empty());

  for (int i = 0; i < kConnectionSlots; ++i) {
    int other = -1;
    ASSERT_EQ(manager.Connect_h(other, "1", std::nullopt, 4, 0, 1, 0, {}), 0U);
  }
  capi.put.clear();
  protocol.clear();
  EXPECT_EQ(manager.Connect_h(manager.g_nConnectionID[0], "1", std::nullopt, 4, 0, 1, 0, {}), 0x1108U);
  EXPECT_EQ(manager.g_nConnectionID[0], -1);
  EXPECT_EQ(protocol, "Error: no available connection identifiers\n");
  EXPECT_TRUE(capi.put.empty());
}

TEST_F(ConnectionManagerTest, ARefusedRequestFreesItsConnectionAndEntry) {
  ConnectionManager manager = Make();
  ASSERT_NE(manager.RegisterCAPI(), 0U);
  capi.put_code = 0x1103;
  EXPECT_EQ(manager.Connect_h(manager.g_nConnectionID[0], "1", std::nullopt, 4, 0, 1, 0, {}), 0x1103U);
  EXPECT_EQ(manager.g_nConnectionID[0], -1);
  EXPECT_EQ(manager.Slot(0).bInUse, 0);
  EXPECT_EQ(protocol, "Connect: error in CAPI_PUT_MESSAGE\n");
}

TEST_F(ConnectionManagerTest, AFailedConnectConfirmationFreesConnectionAndEntry) {
  ConnectionManager manager = Make();
  g_bIsdnVerbose = true;
  ASSERT_NE(manager.RegisterCAPI(), 0U);
  ASSERT_EQ(manager.Connect_h(manager.g_nConnectionID[1], "1", std::nullopt, 4, 0, 1, 0, {}), 0U);
  const int id = manager.g_nConnectionID[1];
  Deliver(manager, Confirmation(0x02, static_cast<std::uint16_t>(id), 1, 0x2003));
  EXPECT_EQ(manager.g_nConnectionID[1], -1);
  EXPECT_EQ(manager.Slot(id).bInUse, 0);
  EXPECT_THAT(protocol, HasSubstr("Error: Info value 0x2003 indicates error, function Handle_Confirmation\n"));
}

TEST_F(ConnectionManagerTest, AWholeCallRunsItsMessagesInOrder) {
  ConnectionManager manager = Make();
  CallUpTo(manager, Connected);
  EXPECT_EQ(manager.flags.bConnected, 1);
  const int id = manager.g_nConnectionID[0];
  EXPECT_EQ(manager.Slot(id).dwNcci, kNcci);
  EXPECT_EQ(manager.Slot(id).dwController, 1U);
  EXPECT_EQ(manager.Slot(id).bActiveSide, 0);

  // One block out, confirmed.
  const std::uint8_t frame[] = {0x02, 0x10, 0x11, 0x01, 0x12, 0x03};
  ASSERT_EQ(manager.SendData_h(id, frame, sizeof frame, 1), 0U);
  const Bytes& request = capi.put.at(0);
  EXPECT_EQ(request.size(), sizeof(void*) > 4 ? 30U : 22U);
  EXPECT_EQ(AddressOf(request), kNcci);
  EXPECT_EQ(request[16] | (request[17] << 8), 6);
  EXPECT_EQ(request[18] | (request[19] << 8), 1);
  Deliver(manager, Message(0x86, 0x81, 0, kNcci, [](auto& w) { w.Word(1).Word(0); }));
  EXPECT_EQ(manager.flags.bDataB3Conf, 1);
  EXPECT_FALSE(manager.LastDataB3Failed());

  // One block in, answered with its handle.
  const std::uint8_t answer[] = {0x02, 0x10, 0x12, 0x01, 0x12, 0x03};
  Deliver(manager, Message(0x86, 0x82, 9, kNcci, [&](auto& w) {
            w.Dword(0).Word(sizeof answer).Word(5).Word(0).Qword(reinterpret_cast<std::uintptr_t>(answer));
          }));
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(manager.g_IsdnRecvBlock.length, sizeof answer);
  EXPECT_EQ(std::memcmp(manager.g_IsdnRecvBlock.data.data(), answer, sizeof answer), 0);
  EXPECT_EQ(manager.g_IsdnRecvBlock.data[sizeof answer], 0);
  const Bytes& response = capi.put.back();
  EXPECT_EQ(PutKinds({response}), std::vector<Put>{kDataB3Resp});
  EXPECT_EQ(NumberOf(response), 9);
  EXPECT_EQ(response[12] | (response[13] << 8), 5);

  // We clear: the network confirms and indicates each step at once.
  capi.put.clear();
  capi.on_put = [this](const Bytes& m) {
    if (CommandOf(m) == 0x84 && SubOf(m) == 0x80) {
      capi.waiting.push_back(Confirmation(0x84, 0, kNcci));
      capi.waiting.push_back(Message(0x84, 0x82, 10, kNcci, [](auto& w) { w.Word(0).EmptyStructs(1); }));
    }
    if (CommandOf(m) == 0x04 && SubOf(m) == 0x80) {
      capi.waiting.push_back(Confirmation(0x04, 0, kPlci));
      capi.waiting.push_back(Message(0x04, 0x82, 11, kPlci, [](auto& w) { w.Word(0x3490); }));
    }
  };
  manager.DisconnectAll(5, 1);
  EXPECT_THAT(PutKinds(capi.put), ElementsAre(kDisconnectB3Req, kDisconnectB3Resp, kDisconnectReq, kDisconnectResp));
  EXPECT_EQ(manager.g_nConnectionID[0], -1);
  EXPECT_EQ(manager.Slot(id).bInUse, 0);
  EXPECT_EQ(manager.flags.bLineDisconnected, 1);
  EXPECT_EQ(manager.flags.bConnected, 0);
}

TEST_F(ConnectionManagerTest, TheExchangeClearingFirstEndsTheCallWithoutOurRequest) {
  ConnectionManager manager = Make();
  CallUpTo(manager, Connected);
  g_bIsdnVerbose = true;
  Deliver(manager, Message(0x84, 0x82, 3, kNcci, [](auto& w) { w.Word(0x3301).EmptyStructs(1); }));
  EXPECT_THAT(protocol, HasSubstr("  Reason_B3 0x3301: Protocol error layer 1 (broken line or B-channel removed by "
                                  "signalling protocol)\n"));
  EXPECT_EQ(manager.Slot(0).nState, D_Connected);
  Deliver(manager, Message(0x04, 0x82, 4, kPlci, [](auto& w) { w.Word(0x3490); }));
  EXPECT_THAT(PutKinds(capi.put), ElementsAre(kDisconnectB3Resp, kDisconnectResp));
  EXPECT_EQ(NumberOf(capi.put[0]), 3);
  EXPECT_EQ(manager.g_nConnectionID[0], -1);
  EXPECT_EQ(manager.flags.bLineDisconnected, 1);
}

TEST_F(ConnectionManagerTest, DataIsSentOnlyOnAConnectedCall) {
  ConnectionManager manager = Make();
  CallUpTo(manager, B_ConnectPending);
  const std::uint8_t byte = 0;
  EXPECT_EQ(manager.SendData_h(0, &byte, 1, 1), 0xFFFFU);
  EXPECT_EQ(manager.SendData_h(-1, &byte, 1, 1), 0xFFFFU);
  EXPECT_EQ(manager.SendData_h(5, &byte, 1, 1), 0xFFFFU);
  EXPECT_EQ(protocol,
            "SendData_h: slot 0 ID 0 is not connected\n"
            "SendData_h: ConnectionID is invalid\n"
            "SendData_h: slot -1 ID 5 is not connected\n");
  EXPECT_TRUE(capi.put.empty());
}

TEST_F(ConnectionManagerTest, ARefusedDataBlockIsAFailedSendThatStillWakesTheWaiter) {
  ConnectionManager manager = Make();
  CallUpTo(manager, Connected);
  const std::uint8_t byte = 0;
  ASSERT_EQ(manager.SendData_h(0, &byte, 1, 1), 0U);
  Deliver(manager, Message(0x86, 0x81, 0, kNcci, [](auto& w) { w.Word(1).Word(0x300A); }));
  EXPECT_EQ(manager.flags.bDataB3Conf, 1);
  EXPECT_TRUE(manager.LastDataB3Failed());
  EXPECT_EQ(manager.LastDataB3ConfInfo(), 0x300A);
}

TEST_F(ConnectionManagerTest, DisconnectAllWithNoCallLooksOnceAndReturns) {
  ConnectionManager manager = Make();
  ASSERT_NE(manager.RegisterCAPI(), 0U);
  manager.DisconnectAll(5, 1);
  EXPECT_EQ(capi.get_calls, 1);
  EXPECT_EQ(capi.waits, 0);
  EXPECT_TRUE(capi.put.empty());
}

TEST_F(ConnectionManagerTest, DisconnectAllWaitsOnCapiAndGivesUpAfterItsLimits) {
  platform::SetProtocolSpeedUp(50.0);
  ConnectionManager manager = Make();
  CallUpTo(manager, Connected);
  manager.DisconnectAll(5, 1);  // the network never answers: 100 ms of real time
  EXPECT_THAT(PutKinds(capi.put), ElementsAre(kDisconnectB3Req));
  EXPECT_EQ(manager.g_nConnectionID[0], 0);
  EXPECT_GE(capi.waits, 1);
  // It slept in CAPI instead of polling: a handful of looks, not a busy loop's thousands.
  EXPECT_LT(capi.get_calls, 50);
  EXPECT_LE(capi.longest_wait.count(), 100 + 1);
}

TEST_F(ConnectionManagerTest, ACallWhoseReleaseIsConfirmedIsNotClearedAgain) {
  platform::SetProtocolSpeedUp(50.0);
  ConnectionManager manager = Make();
  CallUpTo(manager, D_Connected);
  manager.DisconnectAll(0, 0);
  ASSERT_THAT(PutKinds(capi.put), ElementsAre(kDisconnectReq));
  Deliver(manager, Confirmation(0x04, 0, kPlci));
  ASSERT_EQ(manager.Slot(0).nState, D_DisconnectPending);
  capi.put.clear();
  manager.DisconnectAll(0, 0);
  EXPECT_TRUE(capi.put.empty());
}

TEST_F(ConnectionManagerTest, TheCallGoesToTheFirstControllerWithAFreeBChannel) {
  struct Case {
    std::vector<unsigned> channels;  // per controller
    int calls_before;                // calls already placed
    std::uint32_t controller;
  };
  const Case cases[] = {
      {{2, 2}, 0, 1}, {{2, 2}, 2, 2}, {{1, 1}, 2, 1}, {{0, 2}, 0, 2}, {{1, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls_before);
    capi.profiles.clear();
    capi.profiles[0][0] = static_cast<std::uint8_t>(c.channels.size());
    for (std::size_t i = 0; i < c.channels.size(); ++i) capi.profiles[i + 1][2] = static_cast<std::uint8_t>(c.channels[i]);
    ConnectionManager manager = Make();
    ASSERT_NE(manager.RegisterCAPI(), 0U);
    for (int i = 0; i < c.calls_before; ++i) {
      int entry = -1;
      ASSERT_EQ(manager.Connect_h(entry, "1", std::nullopt, 4, 0, 1, 0, {}), 0U);
      const std::uint32_t controller = AddressOf(capi.put.back());
      Deliver(manager, Confirmation(0x02, static_cast<std::uint16_t>(entry), controller | (0x10U + i) << 8));
    }
    capi.put.clear();
    ASSERT_EQ(manager.Connect_h(manager.g_nConnectionID[0], "1", std::nullopt, 4, 0, 1, 0, {}), 0U);
    EXPECT_EQ(AddressOf(capi.put.at(0)), c.controller);
  }
}

// dbferry logs a block's first fifteen bytes, swlift all of them; a password request's payload (as
// an echo might carry one) reads "**" in both.
TEST_F(ConnectionManagerTest, PacketLogShowsFifteenBytesOrTheWholeBlockWithoutAPassword) {
  struct Case {
    const platform::ProgramVariant* variant;
    std::vector<std::uint8_t> block;
    std::string line;
  };
  std::vector<std::uint8_t> counting(20);
  for (std::uint8_t i = 0; i < 20; ++i) counting[i] = i;
  const std::vector<std::uint8_t> password_req = {0x02, 0x10, 0x18, 0x04, '4', '7', '1', '1', 0x03};
  const Case cases[] = {
      {&platform::kDbferryVariant, counting, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e \n"},
      {&platform::kSwliftVariant, counting, "000102030405060708090a0b0c0d0e0f10111213\n"},
      {&platform::kDbferryVariant, password_req, "02 10 18 04 ** ** ** ** 03 \n"},
      {&platform::kSwliftVariant, password_req, "02101804********03\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    packet_log.clear();
    ConnectionManager manager = Make(*c.variant);
    CallUpTo(manager, Connected);
    Deliver(manager, Message(0x86, 0x82, 1, kNcci, [&](auto& w) {
              w.Dword(0).Word(static_cast<std::uint16_t>(c.block.size())).Word(1).Word(0).Qword(
                  reinterpret_cast<std::uintptr_t>(c.block.data()));
            }));
    EXPECT_EQ(packet_log, c.line);
  }
}

TEST_F(ConnectionManagerTest, AnEmptyDataBlockIsOnlyAnswered) {
  ConnectionManager manager = Make();
  CallUpTo(manager, Connected);
  Deliver(manager, Message(0x86, 0x82, 2, kNcci, [](auto& w) { w.Dword(0).Word(0).Word(4).Word(0).Qword(0); }));
  EXPECT_THAT(PutKinds(capi.put), ElementsAre(kDataB3Resp));
  EXPECT_EQ(dispatched, 0);
  EXPECT_TRUE(packet_log.empty());
}

// A DATA_B3_IND in the 32-bit layout (22 bytes, no Data64) carries its block's address in 32
// bits, which cannot hold one of a 64-bit process: the block is refused with a protocol line and
// never read (its Data here points where no process may read), and CAPI still gets it back.
TEST_F(ConnectionManagerTest, ADataBlockWithoutData64IsRefusedInA64BitProcess) {
  if constexpr (sizeof(void*) != 8) GTEST_SKIP() << "a 32-bit process follows the 32-bit Data";
  ConnectionManager manager = Make();
  CallUpTo(manager, Connected);
  const Bytes ind = Message(0x86, 0x82, 3, kNcci, [](auto& w) { w.Dword(0x10).Word(6).Word(5).Word(0); });
  ASSERT_EQ(ind.size(), 22U);
  Deliver(manager, ind);
  EXPECT_EQ(dispatched, 0);
  EXPECT_TRUE(packet_log.empty());
  EXPECT_THAT(protocol, HasSubstr("Error: DATA_B3_IND without Data64 in a 64-bit process, data block refused\n"));
  ASSERT_THAT(PutKinds(capi.put), ElementsAre(kDataB3Resp));
  EXPECT_EQ(NumberOf(capi.put[0]), 3);
  EXPECT_EQ(capi.put[0][12] | (capi.put[0][13] << 8), 5);
}

TEST_F(ConnectionManagerTest, AnOfferedCallIsRefusedAtOnceAndTakesNoEntry) {
  ConnectionManager manager = Make();
  CallUpTo(manager, Connected);
  Deliver(manager, Message(0x02, 0x82, 0x33, kOtherPlci, [](auto& w) {
            w.Word(2).Struct(test::Bytes{3, 0x80, '1', '2'}).Struct(test::Bytes{5, 0x00, 0x80, '5', '5', '5'}).EmptyStructs(6);
          }));
  ASSERT_THAT(PutKinds(capi.put), ElementsAre(kConnectResp));
  // The indication's own number and PLCI, Reject 2, the B protocol composed of zeros, the rest empty.
  const Bytes refusal{32, 0, 1, 0, 0x02, 0x83, 0x33, 0, 0x01, 0x02, 0, 0, 2, 0,
                      9,  0, 0, 0, 0,    0,    0,    0, 0,    0,                // B protocol
                      0,  0, 0,                                                 // number, subaddress, LLC
                      4,  0, 0, 0, 0};
  EXPECT_EQ(capi.put[0], refusal);
  EXPECT_EQ(manager.g_nConnectionID[0], 0);
  EXPECT_EQ(manager.g_nConnectionID[1], -1);
  for (int id = 1; id < kConnectionSlots; ++id) EXPECT_EQ(manager.Slot(id).bInUse, 0);
  EXPECT_EQ(protocol, "***** incoming call, caller: \"555\", rejecting call... *****\n");
}

TEST_F(ConnectionManagerTest, AMessageForNoConnectionOfOursTouchesNothing) {
  struct Case {
    const char* name;
    Bytes message;
    std::vector<Put> answer;
  };
  const Case cases[] = {
      {"CONNECT_CONF for a free connection", Confirmation(0x02, 5, kOtherPlci), {}},
      {"CONNECT_CONF beyond the table", Confirmation(0x02, 200, kOtherPlci, 0x2003), {}},
      {"CONNECT_CONF again", Confirmation(0x02, 0, kOtherPlci, 0x2003), {}},
      {"DISCONNECT_CONF", Confirmation(0x04, 0, kOtherPlci), {}},
      {"CONNECT_B3_CONF", Confirmation(0x82, 0, 0x010201), {}},
      {"DISCONNECT_B3_CONF", Confirmation(0x84, 0, 0x010201), {}},
      {"DATA_B3_CONF", Message(0x86, 0x81, 0, 0x010201, [](auto& w) { w.Word(1).Word(0x300A); }), {}},
      {"CONNECT_ACTIVE_IND", Message(0x03, 0x82, 1, kOtherPlci, [](auto& w) { w.EmptyStructs(3); }), {kConnectActiveResp}},
      {"DISCONNECT_IND", Message(0x04, 0x82, 1, kOtherPlci, [](auto& w) { w.Word(0x3490); }), {kDisconnectResp}},
      {"CONNECT_B3_IND", Message(0x82, 0x82, 1, 0x010201, [](auto& w) { w.EmptyStructs(1); }), {kConnectB3Resp}},
      {"CONNECT_B3_ACTIVE_IND", Message(0x83, 0x82, 1, 0x010201, [](auto& w) { w.EmptyStructs(1); }), {kConnectB3ActiveResp}},
      {"DISCONNECT_B3_IND", Message(0x84, 0x82, 1, 0x010201, [](auto& w) { w.Word(0).EmptyStructs(1); }), {kDisconnectB3Resp}},
      {"DISCONNECT_IND of ours cut short", Message(0x04, 0x82, 1, kPlci), {}},
      {"DATA_B3_IND", Message(0x86, 0x82, 1, 0x010201, [](auto& w) { w.Dword(0).Word(1).Word(1).Word(0).Qword(1); }), {kDataB3Resp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionManager manager = Make();
    CallUpTo(manager, Connected);
    std::vector<ConnectionSlot> before;
    for (int id = 0; id < kConnectionSlots; ++id) before.push_back(manager.Slot(id));
    Deliver(manager, c.message);
    EXPECT_EQ(PutKinds(capi.put), c.answer);
    for (int id = 0; id < kConnectionSlots; ++id) {
      EXPECT_EQ(manager.Slot(id).bInUse, before[id].bInUse);
      EXPECT_EQ(manager.Slot(id).nState, before[id].nState);
      EXPECT_EQ(manager.Slot(id).dwPlci, before[id].dwPlci);
      EXPECT_EQ(manager.Slot(id).dwNcci, before[id].dwNcci);
    }
    EXPECT_THAT(manager.g_nConnectionID, ElementsAre(0, -1));
    EXPECT_EQ(manager.flags.bConnected, 1);
    EXPECT_EQ(manager.flags.bLineDisconnected, 0);
    EXPECT_FALSE(manager.LastDataB3Failed());
    EXPECT_EQ(dispatched, 0);
  }
}

TEST_F(ConnectionManagerTest, UnknownMessagesAreLoggedAndNotAnswered) {
  ConnectionManager manager = Make();
  ASSERT_NE(manager.RegisterCAPI(), 0U);
  Deliver(manager, Message(0x80, 0x82, 1, 1, [](auto& w) { w.Word(0).EmptyStructs(1); }));
  Deliver(manager, Message(0x02, 0x84, 1, 1));
  Deliver(manager, Confirmation(0x41, 1, 1));
  EXPECT_EQ(protocol,
            "Error: Indication not handled in function Handle_Indication"
            "Error: Unknown subcommand in function Handle_CAPI_Msg\n"
            "Error: Confirmation not handled in function Handle_Confirmation");
  EXPECT_TRUE(capi.put.empty());
}

}  // namespace connection_manager_test
}  // namespace isdn
