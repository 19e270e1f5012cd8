// The protocol file: nothing before it is opened or after it is closed, the byte and struct forms,
// the dump of a message line by line, the info and reason lines after a dump, a password never
// written, and texts longer than the text buffer cut.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <string>

#include "links/capi_fixture.h"
#include "links/capi_samples.h"
#include "links/isdn/capi_message.h"

namespace isdn {
namespace capi_protocol_test {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using ProtocolFile = CapiLayerFixture;

// A DATA_B3 message over the block, in the 64-bit layout where pointers need it.
Bytes DataB3(std::uint8_t subcommand, const Bytes& block) {
  CapiMessage m;
  CapiMessageHeader(m, 1, kCapiDataB3, subcommand, 0, 0x10101);
  SetCapiDataAddress(m, block.data());
  m.DataLength = static_cast<std::uint16_t>(block.size());
  return Composed(m);
}

TEST_F(ProtocolFile, NothingIsWrittenBeforeItOpensOrAfterItCloses) {
  const Bytes message = DataB3(kCapiReq, {0x41});
  ProtocolPrintf("before\n");
  DumpCapiMessage(message);
  ProtocolDataBlock(message);
  EXPECT_FALSE(std::filesystem::exists(ProtocolPath()));
  EXPECT_FALSE(ProtocolFileIsOpen());

  Open();
  ProtocolPrintf("while open %d\n", 1);
  CloseProtocolFile();
  ProtocolPrintf("after\n");
  DumpCapiMessage(message);
  EXPECT_EQ(ProtocolText(), "while open 1\n");
}

TEST_F(ProtocolFile, OpeningEmptiesTheFileAndAFolderThatIsNotThereFails) {
  testfiles::WriteFileBytes(ProtocolPath(), Bytes{'o', 'l', 'd'});
  Open();
  EXPECT_EQ(ProtocolText(), "");
  EXPECT_EQ(ProtocolFilePath(), ProtocolPath());

  EXPECT_FALSE(OpenProtocolFile((folder_.Path() / "missing" / "x.prt").string()));
  EXPECT_FALSE(ProtocolFileIsOpen());
  ProtocolPrintf("nowhere\n");
  EXPECT_EQ(ProtocolText(), "");
}

TEST(PrintCapiBytes, CharactersAndRunsOfOtherBytes) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0x80, 0x31, 0x32}, "<80>12"},
      {{0x00, 0x80, 0x41}, "<00 80>A"},
      {{0x02, 0x10, 0x10, 0x03}, "<02 10 10 03>"},
      {{'a', ' ', 'Z', '9'}, "a Z9"},
      {{'a', 0x2A, 'b', 0xFF}, "a<2a>b<ff>"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    PrintCapiBytes(text, c.bytes);
    EXPECT_EQ(text, c.text);
  }
  std::string masked;
  const std::vector<bool> mask = {false, true, true, false};
  PrintCapiBytes(masked, Bytes{0x02, 'p', 0x01, 'q'}, &mask);
  EXPECT_EQ(masked, "<02 ** **>q");
}

TEST(PrintCapiStruct, ContentsBehindEitherLengthForm) {
  std::string text;
  PrintCapiStruct(text, Bytes{0x03, 0x80, '1', '2'}.data());
  EXPECT_EQ(text, "<80>12");
  text.clear();
  PrintCapiStruct(text, Bytes{0xFF, 0x02, 0x00, 'A', 0x00}.data());
  EXPECT_EQ(text, "A<00>");
}

TEST_F(ProtocolFile, DumpOfTheSessionsConnectReq) {
  SessionConnectReq call;
  Open();
  DumpCapiMessage(Composed(call.record));
  EXPECT_EQ(ProtocolText(),
            "\n"
            "CONNECT_REQ                ID=001 #0x0000 LEN=0052     00:01:15:43\n"
            "  Controller/PLCI/NCCI            = 0x00000001\n"
            "  CIPValue                        = 0x0002\n"
            "  CalledPartyNumber               = <80>0123456789\n"
            "  CallingPartyNumber              = default\n"
            "  CalledPartySubaddress           = <80>P<2a 2a 2a>\n"
            "  CallingPartySubaddress          = default\n"
            "  BProtocol                      \n"
            "   B1protocol                     = 0x0000\n"
            "   B2protocol                     = 0x0001\n"
            "   B3protocol                     = 0x0000\n"
            "   B1configuration                = default\n"
            "   B2configuration                = default\n"
            "   B3configuration                = default\n"
            "  BC                              = default\n"
            "  LLC                             = default\n"
            "  HLC                             = default\n"
            "  AdditionalInfo                 \n"
            "   BChannelinformation            = default\n"
            "   Keypadfacility                 = default\n"
            "   Useruserdata                   = default\n"
            "   Facilitydataarray              = default\n");
}

// A DATA_B3_IND in the 32-bit layout handed to a 64-bit process: its Data (here an address no
// process may read) is not followed; the dump shows the message without the block.
TEST_F(ProtocolFile, ADataB3IndWithoutData64IsDumpedWithoutFollowingItsData) {
  if constexpr (sizeof(void*) != 8) GTEST_SKIP() << "a 32-bit process follows the 32-bit Data";
  const Bytes ind = {0x16, 0x00, 0x01, 0x00, 0x86, 0x82, 0x03, 0x00, 0x01, 0x01, 0x01, 0x00,
                     0x10, 0x00, 0x00, 0x00, 0x04, 0x00, 0x09, 0x00, 0x00, 0x00};
  Open();
  DumpCapiMessage(ind);
  EXPECT_THAT(ProtocolText(), HasSubstr("  Data                            = \n"
                                        "  DataLength                      = 0x0004\n"));
}

TEST_F(ProtocolFile, DataB3DumpsShowTheBlockNotItsAddress) {
  const Bytes block = {0x02, 0x10, 0x10, 0x03};
  CapiMessage m;
  CapiMessageHeader(m, 1, kCapiDataB3, kCapiReq, 0, 0x10101);
  m.data_layout = CapiDataLayout::k32;
  m.DataLength = 4;
  Open();
  DumpCapiMessage(Composed(m));
  EXPECT_THAT(ProtocolText(), StartsWith("\nDATA_B3_REQ                ID=001 #0x0000 LEN=0022     00:01:15:43\n"));

  std::filesystem::remove(ProtocolPath());
  Open();
  DumpCapiMessage(DataB3(kCapiInd, block));
  EXPECT_EQ(ProtocolText(), std::string("\nDATA_B3_IND                ID=001 #0x0000 LEN=00") +
                                (sizeof(void*) == 8 ? "30" : "22") +
                                "     00:01:15:43\n"
                                "  Controller/PLCI/NCCI            = 0x00010101\n"
                                "  Data                            = <02 10 10 03>\n"
                                "  DataLength                      = 0x0004\n"
                                "  DataHandle                      = 0x0000\n"
                                "  Flags                           = 0x0000\n");
}

// The administrator password travels in a PASSWORD_REQ frame inside a DATA_B3_REQ; neither the
// message dump nor the data block line shows it.
TEST_F(ProtocolFile, PasswordBytesAreMaskedInEveryDump) {
  const Bytes frame = {0x02, 0x10, 0x18, 0x04, 's', 'e', 'c', 'r', 0x03};
  Open();
  DumpCapiMessage(DataB3(kCapiReq, frame));
  ProtocolDataBlock(frame);
  const std::string text = ProtocolText();
  EXPECT_THAT(text, HasSubstr("  Data                            = <02 10 18 04 ** ** ** ** 03>\n"));
  EXPECT_THAT(text, HasSubstr("\nData block : 02101804********03\n"));
  EXPECT_THAT(text, Not(HasSubstr("secr")));
  EXPECT_THAT(text, Not(HasSubstr("73656372")));
}

// A top-level parameter line of a dump.
std::string Line(const std::string& name, const std::string& value) {
  return "  " + name + std::string(31 - name.size(), ' ') + " = " + value + "\n";
}

TEST_F(ProtocolFile, InfoAndReasonLinesFollowTheDump) {
  struct Case {
    Bytes message;
    std::string last_line;
    const char* lines;
  };
  const Case cases[] = {
      {{0x0E, 0x00, 0x01, 0x00, 0x02, 0x81, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x20},
       Line("Info", "0x2003"),
       "  Info 0x2003: Out of PLCI\n"},
      {{0x0E, 0x00, 0x01, 0x00, 0x04, 0x82, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x90, 0x34},
       Line("Reason", "0x3490"),
       "  Reason 0x3490: Normal call clearing\n"},
      {{0x0F, 0x00, 0x01, 0x00, 0x84, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0x33, 0x00},
       Line("NCPI", "default"),
       "  Reason_B3 0x3301: Protocol error layer 1 (broken line or B-channel removed by signalling protocol)\n"},
      {{0x0E, 0x00, 0x01, 0x00, 0x02, 0x81, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, Line("Info", "0x0000"), ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(ProtocolPath());
    Open();
    DumpCapiMessage(c.message);
    EXPECT_THAT(ProtocolText(), EndsWith(c.last_line + c.lines));
  }
}

TEST_F(ProtocolFile, MessagesThatDoNotFitAreNamedButNotDecoded) {
  Open();
  DumpCapiMessage(Bytes{0x0F, 0x00, 0x01, 0x00, 0x84, 0x82, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0x33, 0x07});
  DumpCapiMessage(Bytes{0x08, 0x00, 0x01, 0x00, 0xFF, 0x82, 0x00, 0x00});
  DumpCapiMessage(Bytes{0x08, 0x00, 0x01});
  EXPECT_EQ(ProtocolText(),
            "\nDISCONNECT_B3_IND          ID=001 #0x0000 LEN=0015     00:01:15:43\n"
            "  The message does not fit its length: not decoded\n"
            "\nMANUFACTURER.IND           ID=001 #0x0000 LEN=0008     00:01:15:43\n"
            "\nCAPI message shorter than its header\n");
}

TEST_F(ProtocolFile, TextsLongerThanTheBufferAreCut) {
  Open();
  const std::string longer(kProtocolTextSize + 100, 'x');
  ProtocolPrintf("%s", longer.c_str());
  ProtocolPrintf("next\n");
  const std::string text = ProtocolText();
  EXPECT_EQ(text.size(), kProtocolTextSize - 1 + 5);
  EXPECT_EQ(text.substr(kProtocolTextSize - 1 - kProtocolTextCut.size()), std::string(kProtocolTextCut) + "next\n");
}

}  // namespace capi_protocol_test
}  // namespace isdn
