// Putting and fetching messages through the process's CAPI: the trace lines of each trace level
// in their order, CAPI's errors, messages that do not fit refused, and the wire bytes of every
// message builder.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "links/capi_fixture.h"
#include "links/isdn/capi_builders.h"
#include "links/isdn/capi_message.h"

namespace isdn {
namespace capi_layer_test {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using CapiLayer = CapiLayerFixture;

const Bytes kConnectConf = {0x0E, 0x00, 0x01, 0x00, 0x02, 0x81, 0x05, 0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0x20};

TEST_F(CapiLayer, PutAtEachTraceLevel) {
  struct Case {
    bool verbose, detail;
    unsigned put_result;
    std::string text;
  };
  const std::string put_line = "\nPut CAPI message : DISCONNECT_B3.RESP\n";
  const std::string dump = "\nDISCONNECT_B3_RESP         ID=007 #0x0003 LEN=0012     00:01:15:43\n"
                           "  Controller/PLCI/NCCI            = 0x00010101\n";
  const Case cases[] = {
      {false, false, 0, ""},
      {true, false, 0, put_line},
      {true, true, 0, put_line + dump},
      {true, true, 0x1103, put_line + "CAPI_PUT_MESSAGE error 0x1103\n"},
      {false, false, 0x1103, ""},
  };
  for (const Case& c : cases) {
    ResetCapiLayer();
    SetProtocolClock([] { return std::chrono::milliseconds(75430); });
    Open();
    g_bIsdnVerbose = c.verbose;
    g_bIsdnDetailTrace = c.detail;
    capi_.put_code = c.put_result;
    capi_.put_appl_ids.clear();
    EXPECT_EQ(DISCONNECT_B3_RESP(g_CapiMessage, 7, 3, 0x10101), c.put_result);
    ASSERT_EQ(capi_.put_appl_ids.size(), 1u);
    EXPECT_EQ(capi_.put_appl_ids.back(), 7);
    EXPECT_EQ(ProtocolText(), c.text);
  }
}

TEST(IsdnTraceLevel, SetsBothFlags) {
  const struct {
    int level;
    bool verbose, detail;
  } cases[] = {{0, true, true}, {1, true, false}, {2, false, false}};
  for (const auto& c : cases) {
    SetIsdnTraceLevel(c.level);
    EXPECT_EQ(g_bIsdnVerbose, c.verbose) << c.level;
    EXPECT_EQ(g_bIsdnDetailTrace, c.detail) << c.level;
  }
  ResetCapiLayer();
  EXPECT_FALSE(g_bIsdnVerbose || g_bIsdnDetailTrace);
}

TEST_F(CapiLayer, ARecordThatCannotBeComposedIsNotPut) {
  Open();
  g_bIsdnVerbose = true;
  CapiMessageHeader(g_CapiMessage, 1, kCapiManufacturer, kCapiReq, 0, 1);
  EXPECT_EQ(CapiPutMsg(g_CapiMessage), kCapiIllegalMessage);
  EXPECT_TRUE(capi_.put.empty());
  EXPECT_EQ(ProtocolText(), "\nPut CAPI message : MANUFACTURER.REQ\n");
}

TEST_F(CapiLayer, FetchDecodesTheMessageAndDumpsItAtTheDetailedLevel) {
  Open();
  g_bIsdnDetailTrace = true;
  capi_.waiting.push_back(kConnectConf);
  ASSERT_EQ(CapiGetMsg(g_CapiMessage, 1), 0u);
  EXPECT_EQ(g_CapiMessage.Command, kCapiConnect);
  EXPECT_EQ(g_CapiMessage.Subcommand, kCapiConf);
  EXPECT_EQ(g_CapiMessage.Messagenumber, 5);
  EXPECT_EQ(g_CapiMessage.Address, 0x101u);
  EXPECT_EQ(g_CapiMessage.Info, 0x2003);
  EXPECT_THAT(ProtocolText(), StartsWith("\nCONNECT_CONF               ID=001 #0x0005 LEN=0014"));
  EXPECT_THAT(ProtocolText(), HasSubstr("  Info 0x2003: Out of PLCI\n"));
}

TEST_F(CapiLayer, FetchErrors) {
  struct Case {
    unsigned get_result;
    bool detail;
    const char* text;
  };
  const Case cases[] = {
      {kCapiNoMessage, true, ""},
      {0x1101, true, "CAPI_GET_MESSAGE error 0x1101\n"},
      {0x1101, false, ""},
  };
  for (const Case& c : cases) {
    ResetCapiLayer();
    Open();
    g_bIsdnDetailTrace = c.detail;
    capi_.get_code = c.get_result;
    g_CapiMessage.Command = 0x77;
    EXPECT_EQ(CapiGetMsg(g_CapiMessage, 1), c.get_result);
    EXPECT_EQ(g_CapiMessage.Command, 0x77) << "no record is decoded";
    EXPECT_EQ(ProtocolText(), c.text);
  }
}

TEST_F(CapiLayer, FetchedMessagesThatDoNotFitAreRefused) {
  Bytes bad_struct = {0x0E, 0x00, 0x01, 0x00, 0x82, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x09, 0x00};
  Bytes huge = Bytes(kCapiMaxMessageLength + 8, 0);
  huge[0] = 0x08;
  huge[1] = 0x09;  // 2312
  huge[4] = kCapiConnect;
  huge[5] = kCapiConf;
  capi_.waiting = {bad_struct, huge, Bytes{0x08, 0x00, 0x01, 0x00, 0xFF, 0x82, 0x09, 0x00}};
  EXPECT_EQ(CapiGetMsg(g_CapiMessage, 1), kCapiIllegalMessage);
  EXPECT_EQ(CapiGetMsg(g_CapiMessage, 1), kCapiIllegalMessage);
  // A message without a parameter list keeps its header, for the caller's "not handled" line.
  EXPECT_EQ(CapiGetMsg(g_CapiMessage, 1), 0u);
  EXPECT_EQ(g_CapiMessage.Command, kCapiManufacturer);
  EXPECT_EQ(g_CapiMessage.Messagenumber, 9);
}

TEST_F(CapiLayer, ProfileErrorIsWritten) {
  Open();
  std::array<std::uint8_t, 64> profile{};
  EXPECT_EQ(CapiGetProfile(0, profile), 0u);
  EXPECT_EQ(profile[0], 1);
  EXPECT_EQ(CapiGetProfile(2, profile), 0x2002u) << "a controller that is not there";
  EXPECT_EQ(ProtocolText(), "CAPI_GET_PROFILE error \n");
}

// What each builder puts, as the connection manager sends it.
TEST_F(CapiLayer, BuildersWireBytes) {
  const Bytes calling = {0x04, 0x00, 0x80, '1', '2'};
  struct Case {
    const char* what;
    unsigned (*build)(const Bytes& calling);
    Bytes wire;
  };
  const Case cases[] = {
      {"ALERT_REQ", [](const Bytes&) { return ALERT_REQ(g_CapiMessage, 1, 0, 0x101, {}); },
       {0x11, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}},
      {"CONNECT_B3_REQ", [](const Bytes&) { return CONNECT_B3_REQ(g_CapiMessage, 1, 0, 0x101, nullptr); },
       {0x0D, 0x00, 0x01, 0x00, 0x82, 0x80, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}},
      {"DISCONNECT_REQ", [](const Bytes&) { return DISCONNECT_REQ(g_CapiMessage, 1, 0, 0x201, {}); },
       {0x11, 0x00, 0x01, 0x00, 0x04, 0x80, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}},
      {"CONNECT_RESP refusing",
       [](const Bytes&) { return CONNECT_RESP(g_CapiMessage, 1, 0x22, 0x101, 2, {}, nullptr, nullptr, nullptr, {}); },
       {0x20, 0x00, 0x01, 0x00, 0x02, 0x83, 0x22, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x09, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}},
      {"CONNECT_RESP with a connected number",
       [](const Bytes& number) {
         return CONNECT_RESP(g_CapiMessage, 1, 0x22, 0x101, 0, {0, 1, 0}, number.data(), nullptr, nullptr, {});
       },
       {0x24, 0x00, 0x01, 0x00, 0x02, 0x83, 0x22, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x80, '1',  '2',  0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}},
      {"CONNECT_ACTIVE_RESP", [](const Bytes&) { return CONNECT_ACTIVE_RESP(g_CapiMessage, 1, 4, 0x101); },
       {0x0C, 0x00, 0x01, 0x00, 0x03, 0x83, 0x04, 0x00, 0x01, 0x01, 0x00, 0x00}},
      {"CONNECT_B3_RESP", [](const Bytes&) { return CONNECT_B3_RESP(g_CapiMessage, 1, 5, 0x10101, 0, nullptr); },
       {0x0F, 0x00, 0x01, 0x00, 0x82, 0x83, 0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"CONNECT_B3_ACTIVE_RESP", [](const Bytes&) { return CONNECT_B3_ACTIVE_RESP(g_CapiMessage, 1, 6, 0x10101); },
       {0x0C, 0x00, 0x01, 0x00, 0x83, 0x83, 0x06, 0x00, 0x01, 0x01, 0x01, 0x00}},
      {"DISCONNECT_B3_RESP", [](const Bytes&) { return DISCONNECT_B3_RESP(g_CapiMessage, 1, 7, 0x10101); },
       {0x0C, 0x00, 0x01, 0x00, 0x84, 0x83, 0x07, 0x00, 0x01, 0x01, 0x01, 0x00}},
      {"DISCONNECT_RESP", [](const Bytes&) { return DISCONNECT_RESP(g_CapiMessage, 1, 8, 0x101); },
       {0x0C, 0x00, 0x01, 0x00, 0x04, 0x83, 0x08, 0x00, 0x01, 0x01, 0x00, 0x00}},
      {"INFO_RESP", [](const Bytes&) { return INFO_RESP(g_CapiMessage, 1, 9, 0x101); },
       {0x0C, 0x00, 0x01, 0x00, 0x08, 0x83, 0x09, 0x00, 0x01, 0x01, 0x00, 0x00}},
      {"DATA_B3_RESP", [](const Bytes&) { return DATA_B3_RESP(g_CapiMessage, 1, 10, 0x10101, 0x1234); },
       {0x0E, 0x00, 0x01, 0x00, 0x86, 0x83, 0x0A, 0x00, 0x01, 0x01, 0x01, 0x00, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capi_.put.clear();
    EXPECT_EQ(c.build(calling), 0u);
    ASSERT_EQ(capi_.put.size(), 1u);
    EXPECT_THAT(capi_.put[0], ElementsAreArray(c.wire));
  }
}

// The connection manager answers an indication from g_CapiMessage itself, with a struct that
// points into the indication: the builder reads it before the record is cleared.
TEST_F(CapiLayer, BuilderTakesStructsFromTheIndicationItAnswers) {
  const Bytes info_ind = {0x11, 0x00, 0x01, 0x00, 0x08, 0x82, 0x02, 0x00, 0x01, 0x01,
                          0x00, 0x00, 0x28, 0x00, 0x02, 0x31, 0x32};
  capi_.waiting.push_back(info_ind);
  ASSERT_EQ(CapiGetMsg(g_CapiMessage, 1), 0u);
  ASSERT_NE(g_CapiMessage.InfoElement, nullptr);
  CapiAdditionalInfo info;
  info.Keypadfacility = g_CapiMessage.InfoElement;
  EXPECT_EQ(ALERT_REQ(g_CapiMessage, 1, 0, g_CapiMessage.Address, info), 0u);
  ASSERT_EQ(capi_.put.size(), 1u);
  EXPECT_THAT(capi_.put[0], ElementsAreArray(Bytes{0x13, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x01,
                                                    0x00, 0x00, 0x06, 0x00, 0x02, 0x31, 0x32, 0x00, 0x00}));
}

}  // namespace capi_layer_test
}  // namespace isdn
