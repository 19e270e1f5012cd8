// The CAPI 2.0 codec: the message index, the wire bytes of the messages the ISDN link sends, the
// decoding of every message kind, both layouts of the DATA_B3 data address, and the refusal of
// messages whose lengths point outside them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "links/capi_samples.h"
#include "links/isdn/capi_message.h"

namespace isdn {
namespace capi_message_test {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;

// A struct in wire form: its length byte, then the bytes.
Bytes StructOf(const Bytes& contents) {
  Bytes s{static_cast<std::uint8_t>(contents.size())};
  s.insert(s.end(), contents.begin(), contents.end());
  return s;
}

TEST(CapiMessageIndex, FormulaAndUndefinedValues) {
  struct Case {
    std::uint8_t command, subcommand;
    std::size_t index;
    const char* name;
  };
  const Case cases[] = {
      {0x86, 0x82, 51, "DATA_B3_IND"},          {0x41, 0x80, 10, "SELECT_B_PROTOCOL_REQ"},
      {0xFF, 0x80, 0, nullptr},                 {0x01, 0x80, 1, "ALERT_REQ"},
      {0x02, 0x81, 20, "CONNECT_CONF"},         {0x88, 0x83, 71, "CONNECT_B3_T90_ACTIVE_RESP"},
      {0x80, 0x81, 27, "FACILITY_CONF"},        {0x03, 0x80, 3, nullptr},
      {0x01, 0x82, 37, nullptr},                {0x86, 0x83, 69, "DATA_B3_RESP"},
      // Undefined commands and subcommands alias no defined message.
      {0x8A, 0x80, kCapiNoMessageIndex, nullptr}, {0x06, 0x80, kCapiNoMessageIndex, nullptr},
      {0x20, 0x83, kCapiNoMessageIndex, nullptr}, {0x02, 0x84, kCapiNoMessageIndex, nullptr},
      {0x02, 0x00, kCapiNoMessageIndex, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << "/" << int(c.subcommand));
    EXPECT_EQ(CapiMessageIndex(c.command, c.subcommand), c.index);
    const CapiMessageEntry& entry = CapiMessageAt(c.index);
    EXPECT_EQ(entry.name == nullptr ? std::string("-") : entry.name, c.name == nullptr ? "-" : c.name);
    EXPECT_EQ(entry.parameters == nullptr, c.name == nullptr);
  }
}

TEST(CapiMessageTables, FortyFourListedMessagesAndTheParameterNames) {
  int listed = 0;
  for (std::size_t i = 0; i < kCapiMessageCount; ++i) listed += CapiMessageAt(i).parameters != nullptr;
  EXPECT_EQ(listed, 44);
  EXPECT_STREQ(CapiParameterAt(3).name, "Controller/PLCI/NCCI");
  EXPECT_STREQ(CapiParameterAt(4).name, "AdditionalInfo");
  EXPECT_STREQ(CapiParameterAt(48).name, "Useruserdata");
  EXPECT_EQ(CapiParameterAt(13).kind, CapiParameterKind::kStructOfStructs);
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(CapiParameterAt(i).kind, CapiParameterKind::kEnd);
}

// The session's call to a ten-digit number.
TEST(CapiCompose, ConnectReqOfTheSessionsCall) {
  SessionConnectReq call;
  const Bytes expected = {0x34, 0x00, 0x01, 0x00, 0x02, 0x80, 0x00, 0x00,         // header
                          0x01, 0x00, 0x00, 0x00, 0x02, 0x00,                     // controller, CIP value
                          0x0B, 0x80, '0',  '1',  '2',  '3',  '4',  '5',  '6',  '7', '8', '9',
                          0x00,                                                   // calling number
                          0x05, 0x80, 0x50, 0x2A, 0x2A, 0x2A,                     // called subaddress
                          0x00,                                                   // calling subaddress
                          0x09, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // BProtocol
                          0x00, 0x00, 0x00,                                       // BC, LLC, HLC
                          0x04, 0x00, 0x00, 0x00, 0x00};                          // AdditionalInfo
  EXPECT_THAT(Composed(call.record), ElementsAreArray(expected));
}

TEST(CapiCompose, ListenReq) {
  CapiMessage m;
  CapiMessageHeader(m, 3, kCapiListen, kCapiReq, 0x1234, 2);
  m.InfoMask = 8;
  m.CIPmask = 0x00010004;
  EXPECT_THAT(Composed(m), ElementsAreArray(Bytes{0x1A, 0x00, 0x03, 0x00, 0x05, 0x80, 0x34, 0x12,  //
                                                 0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  //
                                                 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                                 0x00, 0x00}));
}

TEST(CapiCompose, DataB3ReqInBothAddressLayouts) {
  CapiMessage m;
  CapiMessageHeader(m, 1, kCapiDataB3, kCapiReq, 0, 0x00010101);
  m.Data = 0x11223344;
  m.Data64 = 0x8877665544332211;
  m.DataLength = 4;
  m.DataHandle = 7;
  const Bytes common = {0x01, 0x01, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00};
  m.data_layout = CapiDataLayout::k32;
  Bytes expected = {0x16, 0x00, 0x01, 0x00, 0x86, 0x80, 0x00, 0x00};
  expected.insert(expected.end(), common.begin(), common.end());
  EXPECT_THAT(Composed(m), ElementsAreArray(expected));

  m.data_layout = CapiDataLayout::k64;
  expected[0] = 0x1E;
  expected.insert(expected.end(), {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  EXPECT_THAT(Composed(m), ElementsAreArray(expected));
}

TEST(CapiCompose, TheNativeLayoutCarriesThePointerItTakes) {
  const Bytes block = {0x02, 0x10, 0x10, 0x03};
  CapiMessage m;
  CapiMessageHeader(m, 1, kCapiDataB3, kCapiReq, 0, 0x10101);
  SetCapiDataAddress(m, block.data());
  m.DataLength = 4;
  const Bytes wire = Composed(m);
  EXPECT_EQ(wire.size(), sizeof(void*) == 8 ? 30u : 22u);
  CapiMessage back;
  ASSERT_EQ(DecomposeCapiMessage(back, wire), CapiDecodeResult::kOk);
  EXPECT_EQ(CapiDataAddress(back), block.data());
}

TEST(CapiCompose, StructWithSixteenBitLengthIsCopiedWhole) {
  Bytes parameter = {0xFF, 0x2C, 0x01};  // 300
  for (int i = 0; i < 300; ++i) parameter.push_back(static_cast<std::uint8_t>(i));
  CapiMessage m;
  CapiMessageHeader(m, 1, kCapiFacility, kCapiReq, 0, 1);
  m.FacilityRequestParameter = parameter.data();
  const Bytes wire = Composed(m);
  ASSERT_EQ(wire.size(), 8u + 4 + 2 + 303);
  EXPECT_TRUE(std::equal(parameter.begin(), parameter.end(), wire.begin() + 14));
  CapiMessage back;
  ASSERT_EQ(DecomposeCapiMessage(back, wire), CapiDecodeResult::kOk);
  EXPECT_EQ(back.FacilityRequestParameter, wire.data() + 14);
}

// The AdditionalInfo members (channel 1 + n, keypad 3, two empty structs) take 254 or 255 bytes: a one-byte length up to 254, 0xFF and a
// 16-bit length beyond. Both decode back to the same members.
TEST(CapiCompose, StructOfStructsLengthForms) {
  struct Case {
    std::size_t channel_bytes;
    Bytes length_form;
  };
  for (const Case& c : {Case{248, {0xFE}}, Case{249, {0xFF, 0xFF, 0x00}}}) {
    const Bytes channel = StructOf(Bytes(c.channel_bytes, 0x5A));
    const Bytes keypad = StructOf({'*', '1'});
    CapiMessage m;
    CapiMessageHeader(m, 1, kCapiDisconnect, kCapiReq, 0, 0x101);
    m.BChannelinformation = channel.data();
    m.Keypadfacility = keypad.data();
    const Bytes wire = Composed(m);
    ASSERT_FALSE(wire.empty());
    EXPECT_TRUE(std::equal(c.length_form.begin(), c.length_form.end(), wire.begin() + 12));
    const std::size_t members_at = 12 + c.length_form.size();
    EXPECT_EQ(wire.size(), members_at + 1 + c.channel_bytes + 3 + 2);
    EXPECT_EQ(wire[members_at], c.channel_bytes);

    CapiMessage back;
    ASSERT_EQ(DecomposeCapiMessage(back, wire), CapiDecodeResult::kOk);
    EXPECT_EQ(back.AdditionalInfo, 0);
    EXPECT_EQ(back.BChannelinformation, wire.data() + members_at);
    ASSERT_NE(back.Keypadfacility, nullptr);
    EXPECT_EQ(back.Keypadfacility[2], '1');
    EXPECT_EQ(back.Facilitydataarray[0], 0);
  }
}

TEST(CapiCompose, DefaultStructOfStructsIsOneZeroByte) {
  CapiMessage m;
  CapiMessageHeader(m, 1, kCapiConnect, kCapiResp, 9, 0x101);
  m.Reject = 2;
  m.BProtocol = 1;
  m.AdditionalInfo = 1;
  EXPECT_THAT(Composed(m), ElementsAreArray(Bytes{0x13, 0x00, 0x01, 0x00, 0x02, 0x83, 0x09, 0x00, 0x01, 0x01, 0x00,
                                                 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(CapiCompose, RefusesUnlistedMessagesAndTooSmallBuffers) {
  CapiMessage m;
  CapiMessageHeader(m, 1, kCapiManufacturer, kCapiReq, 0, 1);
  Bytes wire(64);
  EXPECT_EQ(ComposeCapiMessage(m, wire), 0u);
  CapiMessageHeader(m, 1, kCapiConnect, kCapiReq, 0, 1);
  Bytes small(35);  // a CONNECT_REQ of empty structs takes 36 bytes
  EXPECT_EQ(ComposeCapiMessage(m, small), 0u);
  Bytes exact(36);
  EXPECT_EQ(ComposeCapiMessage(m, exact), 36u);
}

// A default struct of structs is the byte 00: the flag is 1 and the next parameter is read from the
// very next byte.
TEST(CapiDecompose, DefaultStructOfStructsMovesOneByte) {
  const Bytes wire = {0x12, 0x00, 0x01, 0x00, 0x02, 0x83, 0x09, 0x00, 0x01, 0x01, 0x00,
                      0x00, 0x02, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x00, 0x00, 0x00};
  Bytes message = wire;
  message[0] = static_cast<std::uint8_t>(message.size());
  CapiMessage m;
  ASSERT_EQ(DecomposeCapiMessage(m, message), CapiDecodeResult::kOk);
  EXPECT_EQ(m.Reject, 2);
  EXPECT_EQ(m.BProtocol, 1);
  ASSERT_NE(m.ConnectedNumber, nullptr);
  EXPECT_EQ(m.ConnectedNumber, message.data() + 15);
  EXPECT_EQ(m.ConnectedSubaddress, message.data() + 19);
  EXPECT_EQ(m.AdditionalInfo, 1);
}

TEST(CapiDecompose, ReceivedMessages) {
  // CONNECT_IND from 0612345 to our number, speech-free data call.
  const Bytes connect_ind = {0x25, 0x00, 0x02, 0x00, 0x02, 0x82, 0x05, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00,
                             0x04, 0x80, '1',  '2',  '3',  0x09, 0x00, 0x80, '0',  '6',  '1',  '2',  '3',  '4',
                             '5',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes m1 = connect_ind;
  m1[0] = static_cast<std::uint8_t>(m1.size());
  CapiMessage m;
  ASSERT_EQ(DecomposeCapiMessage(m, m1), CapiDecodeResult::kOk);
  EXPECT_EQ(m.ApplId, 2);
  EXPECT_EQ(m.Messagenumber, 5);
  EXPECT_EQ(m.Address, 0x101u);
  EXPECT_EQ(m.CIPValue, 2);
  EXPECT_EQ(m.CallingPartyNumber, m1.data() + 19);
  EXPECT_EQ(m.AdditionalInfo, 1);

  const Bytes disconnect_b3_ind = {0x0F, 0x00, 0x02, 0x00, 0x84, 0x82, 0x07, 0x00,
                                   0x01, 0x01, 0x01, 0x00, 0x01, 0x33, 0x00};
  ASSERT_EQ(DecomposeCapiMessage(m, disconnect_b3_ind), CapiDecodeResult::kOk);
  EXPECT_EQ(m.Reason_B3, 0x3301);
  EXPECT_EQ(m.NCPI, disconnect_b3_ind.data() + 14);
  EXPECT_EQ(m.Address, 0x10101u);
}

TEST(CapiDecompose, DataB3IndFindsItsDataThroughData64WhenPresent) {
  Bytes ind = {0x16, 0x00, 0x01, 0x00, 0x86, 0x82, 0x03, 0x00, 0x01, 0x01, 0x01, 0x00,
               0x44, 0x33, 0x22, 0x11, 0x14, 0x00, 0x09, 0x00, 0x00, 0x00};
  CapiMessage m;
  ASSERT_EQ(DecomposeCapiMessage(m, ind), CapiDecodeResult::kOk);
  EXPECT_EQ(m.data_layout, CapiDataLayout::k32);
  // The 32-bit Data holds no address of a 64-bit process: only a 32-bit process follows it.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CapiDataAddress(m)), sizeof(void*) == 8 ? 0u : 0x11223344u);
  EXPECT_EQ(CapiDataLayoutRefused(m), sizeof(void*) == 8);
  EXPECT_EQ(m.DataLength, 20);
  EXPECT_EQ(m.DataHandle, 9);

  ind[0] = 0x1E;
  ind.insert(ind.end(), {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  ASSERT_EQ(DecomposeCapiMessage(m, ind), CapiDecodeResult::kOk);
  EXPECT_EQ(m.data_layout, CapiDataLayout::k64);
  EXPECT_EQ(m.Data64, 0x0102030405060708u);
  EXPECT_EQ(m.Data, 0x11223344u);
  if constexpr (sizeof(void*) == 8) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CapiDataAddress(m)), 0x0102030405060708u);
  }
  EXPECT_FALSE(CapiDataLayoutRefused(m));
}

// Every listed message, composed with a distinct value in each of its parameters, decodes back to
// the same values; a struct of structs is composed in one case and default in the other.
TEST(CapiDecompose, EveryListedMessageRoundTrips) {
  const Bytes structs[] = {StructOf({1}), StructOf({2, 2}), StructOf({3, 3, 3}), StructOf({4, 4, 4, 4})};
  for (int flag = 0; flag <= 1; ++flag) {
    for (std::size_t index = 0; index < kCapiMessageCount; ++index) {
      const CapiMessageEntry& entry = CapiMessageAt(index);
      if (entry.parameters == nullptr) continue;
      SCOPED_TRACE(std::string(entry.name) + (flag ? " default" : " composed"));
      CapiMessage m;
      CapiMessageHeader(m, 0x0102, 0, 0, 0x0304, 0x05060708);
      bool any_struct_of_structs = false;
      // Header's command and subcommand from the index.
      for (std::uint8_t command : {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x41, 0x80, 0x82, 0x83, 0x84, 0x86, 0x87, 0x88})
        for (std::uint8_t sub = kCapiReq; sub <= kCapiResp; ++sub)
          if (CapiMessageIndex(command, sub) == index) {
            m.Command = command;
            m.Subcommand = sub;
          }
      std::uint32_t value = 0x10;
      bool in_default = false;  // members of a default struct of structs are not sent
      for (const std::uint8_t* p = entry.parameters; *p != 0; ++p) {
        const CapiParameter& parameter = CapiParameterAt(*p);
        ++value;
        if (parameter.kind == CapiParameterKind::kEnd) in_default = false;
        if (in_default) continue;
        switch (parameter.kind) {
          case CapiParameterKind::kWord: m.*parameter.word_field = static_cast<std::uint16_t>(value); break;
          case CapiParameterKind::kDword:
            if (*p != 3) m.*parameter.dword_field = value;
            break;
          case CapiParameterKind::kData64: m.*parameter.qword_field = value; break;
          case CapiParameterKind::kStruct: m.*parameter.struct_field = structs[value % 4].data(); break;
          case CapiParameterKind::kStructOfStructs:
            any_struct_of_structs = true;
            m.*parameter.flag_field = flag;
            in_default = flag == 1;
            break;
          default: break;
        }
      }
      if (flag == 1 && !any_struct_of_structs) continue;
      const Bytes wire = Composed(m);
      ASSERT_GE(wire.size(), 12u);
      CapiMessage back;
      ASSERT_EQ(DecomposeCapiMessage(back, wire), CapiDecodeResult::kOk);
      EXPECT_EQ(back.ApplId, 0x0102);
      EXPECT_EQ(back.Messagenumber, 0x0304);
      EXPECT_EQ(back.Address, 0x05060708u);
      EXPECT_EQ(back.Command, m.Command);
      EXPECT_EQ(back.Subcommand, m.Subcommand);
      for (std::uint8_t i = 4; i < kCapiParameterCount; ++i) {
        const CapiParameter& parameter = CapiParameterAt(i);
        SCOPED_TRACE(parameter.name);
        switch (parameter.kind) {
          case CapiParameterKind::kWord: EXPECT_EQ(back.*parameter.word_field, m.*parameter.word_field); break;
          case CapiParameterKind::kDword: EXPECT_EQ(back.*parameter.dword_field, m.*parameter.dword_field); break;
          case CapiParameterKind::kStructOfStructs:
            EXPECT_EQ(back.*parameter.flag_field, m.*parameter.flag_field);
            break;
          case CapiParameterKind::kStruct: {
            const CapiStruct sent = m.*parameter.struct_field;
            const CapiStruct got = back.*parameter.struct_field;
            if (sent == nullptr) {
              EXPECT_TRUE(got == nullptr || got[0] == 0);
            } else {
              ASSERT_NE(got, nullptr);
              EXPECT_EQ(Bytes(got, got + 1 + got[0]), Bytes(sent, sent + 1 + sent[0]));
            }
            break;
          }
          default: break;
        }
      }
    }
  }
}

// Lengths a peer wrote that point outside the message, or beyond the receive block, refuse the
// message; nothing beyond the bytes given is read (each case is handed over as a buffer of exactly
// its own size, so a read past it shows under the address sanitizer).
TEST(CapiDecompose, RefusesMessagesThatDoNotFit) {
  struct Case {
    const char* what;
    Bytes wire;
    CapiDecodeResult result;
  };
  Bytes long_total(2049 + 10, 0);
  long_total[0] = 0x01;
  long_total[1] = 0x08;  // 2049
  long_total[4] = 0x02;
  long_total[5] = 0x81;
  const Case cases[] = {
      {"shorter than a header", {0x08, 0x00, 0x01, 0x00, 0x02}, CapiDecodeResult::kTruncated},
      {"total length below the header", {0x04, 0x00, 0x01, 0x00, 0x02, 0x81, 0x00, 0x00}, CapiDecodeResult::kTruncated},
      {"total length beyond the bytes given",
       {0x0F, 0x00, 0x01, 0x00, 0x02, 0x81, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
       CapiDecodeResult::kTruncated},
      {"total length beyond the receive block", long_total, CapiDecodeResult::kTooLong},
      {"word cut by the total length",
       {0x0D, 0x00, 0x01, 0x00, 0x02, 0x81, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
       CapiDecodeResult::kTruncated},
      {"struct past the end",
       {0x0E, 0x00, 0x01, 0x00, 0x82, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00},
       CapiDecodeResult::kTruncated},
      {"16-bit struct length past the end",
       {0x10, 0x00, 0x01, 0x00, 0x82, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0xFF, 0x02, 0x00, 0x00},
       CapiDecodeResult::kTruncated},
      {"16-bit struct length cut",
       {0x0E, 0x00, 0x01, 0x00, 0x82, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0xFF, 0x02},
       CapiDecodeResult::kTruncated},
      {"struct of structs past the end",
       {0x0E, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x06, 0x00},
       CapiDecodeResult::kTruncated},
      {"members past their struct of structs",
       {0x12, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00},
       CapiDecodeResult::kTruncated},
      {"data length beyond the data block",
       {0x16, 0x00, 0x01, 0x00, 0x86, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08,
        0x00, 0x00, 0x00, 0x00},
       CapiDecodeResult::kTooLong},
      {"unlisted message", {0x08, 0x00, 0x01, 0x00, 0xFF, 0x82, 0x00, 0x00}, CapiDecodeResult::kUnlisted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto heap = std::make_unique<std::uint8_t[]>(c.wire.size());
    std::copy(c.wire.begin(), c.wire.end(), heap.get());
    CapiMessage m;
    EXPECT_EQ(DecomposeCapiMessage(m, {heap.get(), c.wire.size()}), c.result);
  }
}

TEST(CapiDecompose, MessageOfExactlyTheLargestDataBlockIsTaken) {
  Bytes ind = {0x16, 0x00, 0x01, 0x00, 0x86, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
  CapiMessage m;
  EXPECT_EQ(DecomposeCapiMessage(m, ind), CapiDecodeResult::kOk);
  EXPECT_EQ(m.DataLength, 2048);
}

}  // namespace capi_message_test
}  // namespace isdn
