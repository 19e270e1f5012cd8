// The exchange's console over USB: the wrappers the PC types, the reader that cuts the console's
// wrappers out of device reads (several in a read, one over two reads, a length beyond the read,
// noise, a maintenance frame behind the prompt), and the console login over the USB frame link
// with its prompt-wait cycles.
#include "engine/session/usb/usb_console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/frame_dump.h"
#include "engine/core/session_buffers.h"
#include "engine/session/console_login.h"
#include "fake_links.h"
#include "platform/program_variant.h"
#include "usb_packet_fake.h"

namespace usb_console_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using fakes::Bytes;
using fakes::Join;
using fakes::Wrapper;

constexpr char kPassword[] = "qzvmkt";
const Bytes kNegoStart{0x02, 0x10, 0x10, 0x03};

TEST(UsbConsoleWrapperTest, EnterAndPasswordGoOutAsTheExchangeExpectsThem) {
  EXPECT_EQ(BuildConsoleWrapper("\r"), (Bytes{0x02, 0x14, 0x10, 0x00, 0x01, 0x0D, 0x03}));
  EXPECT_EQ(BuildConsoleWrapper("qzvmkt\r"),
            (Bytes{0x02, 0x14, 0x10, 0x00, 0x07, 'q', 'z', 'v', 'm', 'k', 't', 0x0D, 0x03}));
  // The length field says the text's own length, also for a password of another length.
  const Bytes long_one = BuildConsoleWrapper(std::string(250, 'a') + "\r");
  ASSERT_EQ(long_one.size(), 257u);
  EXPECT_EQ(long_one[3], 0x00);
  EXPECT_EQ(long_one[4], 251);
  EXPECT_EQ(BuildConsoleWrapper(""), (Bytes{0x02, 0x14, 0x10, 0x00, 0x00, 0x03}));
}

TEST(UsbConsoleReaderTest, CutsWrappersByTheirOwnLength) {
  struct Case {
    const char* name;
    bool keep_frames;
    std::vector<Bytes> reads;
    std::vector<std::vector<std::string>> texts;  // per read
    std::size_t pending;                          // after the last read
    std::uint64_t skipped;
    Bytes frame;                                  // kept from the last read (empty: none)
  };
  const Bytes prompt = Wrapper("PASSWORD: ");
  const Bytes head{0x02, 0x14, 0x10, 0x00, 0x20};
  const std::vector<Case> cases = {
      {"the prompt in one read", false, {prompt}, {{"PASSWORD: "}}, 0, 0, {}},
      {"a wrapper without text", false, {Wrapper("")}, {{""}}, 0, 0, {}},
      {"two wrappers in one read", false, {Join({Wrapper("PASS"), Wrapper("WORD: ")})}, {{"PASS", "WORD: "}}, 0, 0, {}},
      {"a wrapper over two reads", false, {Bytes(prompt.begin(), prompt.begin() + 7), Bytes(prompt.begin() + 7, prompt.end())},
       {{}, {"PASSWORD: "}}, 0, 0, {}},
      {"a length field beyond the read waits for the rest", false, {Join({head, {'a', 'b', 'c', 0x03}})}, {{}}, 9, 0, {}},
      {"a read of three bytes", false, {{0x02, 0x14, 0x10}}, {{}}, 3, 0, {}},
      {"noise around a wrapper is skipped", false, {Join({{'x', 'y'}, prompt, {0x03}})}, {{"PASSWORD: "}}, 0, 3, {}},
      {"a wrong ETX is no wrapper", false, {Join({{0x02, 0x14, 0x10, 0x00, 0x01, 'a', 0x04}, prompt})},
       {{"PASSWORD: "}}, 0, 7, {}},
      {"a length beyond the bound is no wrapper", false, {Join({{0x02, 0x14, 0x10, 0x10, 0x00}, prompt})},
       {{"PASSWORD: "}}, 0, 5, {}},
      {"a frame before the password is noise", false, {Join({kNegoStart, prompt})}, {{"PASSWORD: "}}, 0, 4, {}},
      {"a frame behind the prompt is kept after the password", true, {Join({prompt, kNegoStart, {0x55}})},
       {{"PASSWORD: "}}, 0, 0, Join({kNegoStart, {0x55}})},
      {"a frame started in the read before", true, {Join({prompt, {0x02}}), {0x10, 0x10, 0x03}}, {{"PASSWORD: "}, {}}, 0, 0,
       kNegoStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbConsoleReader reader;
    reader.KeepFrames(c.keep_frames);
    ASSERT_EQ(c.reads.size(), c.texts.size());
    UsbConsoleReader::Cut cut;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      cut = reader.Feed(c.reads[i]);
      EXPECT_THAT(cut.texts, ElementsAreArray(c.texts[i])) << "read " << i + 1;
    }
    EXPECT_EQ(reader.Pending(), c.pending);
    EXPECT_EQ(reader.Skipped(), c.skipped);
    EXPECT_EQ(cut.frame.value_or(Bytes{}), c.frame);
  }
}

TEST(UsbConsoleReaderTest, ALengthThatNeverCompletesIsDroppedAndTheNextWrapperFound) {
  UsbConsoleReader reader;
  // Declares 32 text bytes, but the exchange's next wrapper follows after 3.
  const Bytes broken{0x02, 0x14, 0x10, 0x00, 0x20, 'a', 'b', 'c', 0x03};
  EXPECT_THAT(reader.Feed(broken).texts, IsEmpty());
  const Bytes prompt = Wrapper("PASSWORD: ");
  std::vector<std::string> texts;
  for (int i = 0; i < 3 && texts.empty(); ++i) texts = reader.Feed(prompt).texts;
  EXPECT_THAT(texts, ::testing::Contains("PASSWORD: "));
  EXPECT_LE(reader.Pending(), kConsolePendingLimit);
}

// The console login over the USB frame link, against scripted device reads.
class UsbConsoleLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_SendBuffer.Prepare(1024);
    SetDumpSecrets({kPassword});
  }
  void TearDown() override { SetDumpSecrets({}); }

  bool Login(const ConsoleLoginForm& form) {
    UsbFrameLink link(line_);
    return ConsoleLogin(link, form, kPassword);
  }
  static ConsoleLoginForm UsbForm() {
    return {.start = LoginStart::kEnter,
            .report_text_as_status = false,
            .cycle_pause = platform::Variant().usb_prompt_read_pause,
            .password_limit = kConsolePasswordLimit};
  }

  fakes::ScopedLineCapture capture_;
  fakes::ScriptedUsbPackets line_;
};

TEST_F(UsbConsoleLoginTest, PromptWaitCycles) {
  using Read = fakes::ScriptedUsbPackets::Read;
  struct Case {
    const char* name;
    std::vector<Read> reads;
    int reads_to_prompt;
    std::vector<std::string> lines;
  };
  const Read nothing{};
  const Read empty_wrapper{Wrapper("")};
  const Read prompt{Wrapper("PASSWORD: ")};
  const std::vector<Case> cases = {
      {"the 16-byte prompt read in one cycle", {prompt}, 1,
       {"..ENTER was send", "..strings were received", "..Password and ENTER were send"}},
      {"an empty wrapper in cycle 2 writes a mark", {nothing, empty_wrapper, prompt}, 3,
       {"..ENTER was send", ". ", "..strings were received", "..Password and ENTER were send"}},
      {"an empty wrapper in cycle 3 writes none",
       {Read{Wrapper("PASS")}, Read{Wrapper("WO")}, empty_wrapper, Read{Wrapper("RD: ")}}, 4,
       {"..ENTER was send", "..strings were received", "..Password and ENTER were send"}},
      {"PASS then WORD completes in cycle 2", {Read{Wrapper("PASS")}, Read{Wrapper("WORD: ")}}, 2,
       {"..ENTER was send", "..strings were received", "..Password and ENTER were send"}},
      {"a failed read is an empty cycle", {nothing, fakes::ScriptedUsbPackets::Failed(), prompt}, 3,
       {"..ENTER was send", ". ", "..strings were received", "..Password and ENTER were send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::ScriptedUsbPackets line;
    line.ScriptReads(c.reads);
    UsbFrameLink link(line);
    EXPECT_TRUE(ConsoleLogin(link, UsbForm(), kPassword));
    ASSERT_EQ(line.writes.size(), 2u);
    EXPECT_EQ(line.writes[0], Wrapper("\r"));
    EXPECT_EQ(line.writes[1], Wrapper("qzvmkt\r"));
    EXPECT_EQ(line.reads_done, c.reads_to_prompt);
    std::vector<std::string> lines = capture.Lines();
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("WriteData"); });
    EXPECT_THAT(lines, ElementsAreArray(c.lines));
  }
}

TEST_F(UsbConsoleLoginTest, ThePasswordDumpIsMasked) {
  line_.ScriptReads({{Wrapper("PASSWORD: ")}});
  EXPECT_TRUE(Login(UsbForm()));
  EXPECT_THAT(capture_.Lines(), ::testing::Contains("WriteData[7]: 02 14 10 00 01 0d 03"));
  EXPECT_THAT(capture_.Lines(), ::testing::Contains("WriteData[13]: 02 14 10 00 07 ** ** ** ** ** ** 0d 03"));
}

TEST_F(UsbConsoleLoginTest, ANegotiationFrameInThePasswordsAnswerIsKeptForTheFrameReceiver) {
  line_.ScriptReads({{Wrapper("PASSWORD: ")}, {Join({Wrapper("\r\n"), kNegoStart})}});
  UsbFrameLink link(line_);
  ConsoleLoginForm form = UsbForm();
  form.await_password_answer = true;
  ASSERT_TRUE(ConsoleLogin(link, form, kPassword));
  std::array<std::uint8_t, 64> window{};
  const int reads_before = line_.reads_done;
  ASSERT_EQ(link.ReceiveFrame(window), 4);
  EXPECT_EQ(Bytes(window.begin(), window.begin() + 4), kNegoStart);
  EXPECT_EQ(line_.reads_done, reads_before);  // taken from what the login read
}

// The exchange may send its NEGO_START as a read of its own, shorter than a console wrapper: also
// where a short read ends the wait (swlift), the frame is the password's answer and is kept.
TEST_F(UsbConsoleLoginTest, ANegotiationFrameAloneInAReadIsKeptForTheFrameReceiver) {
  for (const platform::ProgramVariant* program : {&platform::kDbferryVariant, &platform::kSwliftVariant}) {
    SCOPED_TRACE(program->program);
    const platform::ScopedProgramVariant variant(*program);
    fakes::ScriptedUsbPackets line;
    line.ScriptReads({{Wrapper("PASSWORD: ")}, {kNegoStart}});
    UsbFrameLink link(line);
    ConsoleLoginForm form = UsbForm();
    form.await_password_answer = true;
    ASSERT_TRUE(ConsoleLogin(link, form, kPassword));
    std::array<std::uint8_t, 64> window{};
    const int reads_before = line.reads_done;
    ASSERT_EQ(link.ReceiveFrame(window), 4);
    EXPECT_EQ(Bytes(window.begin(), window.begin() + 4), kNegoStart);
    EXPECT_EQ(line.reads_done, reads_before);
  }
}

TEST_F(UsbConsoleLoginTest, TheRefusedPasswordsPromptEndsTheLogin) {
  line_.ScriptReads({{Wrapper("PASSWORD: ")}, {Wrapper("\r\nPASSWORD: ")}});
  UsbFrameLink link(line_);
  ConsoleLoginForm form = UsbForm();
  form.await_password_answer = true;
  EXPECT_FALSE(ConsoleLogin(link, form, kPassword));
  EXPECT_THAT(capture_.Lines().back(), ::testing::StartsWith("\n..Console password was not accepted"));
}

TEST_F(UsbConsoleLoginTest, APasswordThatCannotBeTypedIsRefusedBeforeAnythingIsSent) {
  for (const std::string& password : {std::string(251, 'a'), std::string("qzv\x01kt"), std::string("qzv\xe4kt")}) {
    fakes::ScopedLineCapture capture;
    fakes::ScriptedUsbPackets line;
    UsbFrameLink link(line);
    EXPECT_FALSE(ConsoleLogin(link, UsbForm(), password));
    EXPECT_THAT(line.writes, IsEmpty());
    EXPECT_THAT(capture.Lines(), ElementsAre("..console password is not valid"));
  }
}

TEST_F(UsbConsoleLoginTest, ShortReadsEndThePromptWaitWhereTheProgramSaysSo) {
  platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  // A wrapper with text ends nothing; a read of fewer than six bytes ends the wait.
  line_.ScriptReads({{Wrapper("PASS")}, {{0x02, 0x14, 0x10}}, {Wrapper("PASSWORD: ")}});
  UsbFrameLink link(line_);
  ConsoleLoginForm form = UsbForm();
  form.report_text_as_status = true;
  EXPECT_TRUE(ConsoleLogin(link, form, kPassword));
  // The first wait ended at its second read; ENTER again, and the prompt.
  ASSERT_EQ(line_.writes.size(), 3u);
  EXPECT_EQ(line_.writes[1], Wrapper("\r"));
  EXPECT_EQ(line_.waits.front(), kUsbPromptReadWait);
}

}  // namespace usb_console_test
