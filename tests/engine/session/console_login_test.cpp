// The console login over a fake console link: where each link form starts, ENTER until the
// "PASSWORD: " prompt shows (matched across reads and between other console output), the
// password and ENTER, the limits on failed sends and waits, the link-lost test before each
// sub-step, and that the console password never shows in a status or trace line.
#include "engine/session/console_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/frame_dump.h"
#include "engine/session/session_state.h"
#include "fake_links.h"

namespace console_login_test {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPassword[] = "qzvmkt";
constexpr char kTyped[] = "send:qzvmkt\r";
constexpr char kEnter[] = "send:\r";
constexpr char kPrompt[] = "PASSWORD: ";

constexpr ConsoleLoginForm kSerialForm{LoginStart::kDiscard, false};
constexpr ConsoleLoginForm kUsbForm{LoginStart::kEnter, false};
constexpr ConsoleLoginForm kModemForm{LoginStart::kPrompt, false};

using Reads = std::vector<std::optional<std::string>>;

Reads Empty(int cycles) { return Reads(static_cast<std::size_t>(cycles), std::string()); }

Reads Concat(std::initializer_list<Reads> parts) {
  Reads all;
  for (const Reads& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

int CountOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

class ConsoleLoginTest : public ::testing::Test {
 protected:
  bool Login(const ConsoleLoginForm& form, std::string_view password = kPassword) {
    return ConsoleLogin(link_, form, password);
  }

  fakes::ScopedLineCapture capture_;
  fakes::FakeConsoleLink link_;
};

TEST_F(ConsoleLoginTest, EachLinkFormStartsWhereItShould) {
  struct Case {
    const char* name;
    ConsoleLoginForm form;
    std::vector<std::string> actions;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"serial", kSerialForm, {"discard", kEnter, "read", kTyped},
       {"..ENTER was send", "..strings were received", "..Password and ENTER were send"}},
      {"usb", kUsbForm, {kEnter, "read", kTyped},
       {"..ENTER was send", "..strings were received", "..Password and ENTER were send"}},
      {"modem", kModemForm, {"read", kTyped}, {"..strings were received", "..Password and ENTER were send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeConsoleLink link;
    link.ScriptReads({kPrompt});

    EXPECT_TRUE(ConsoleLogin(link, c.form, kPassword));

    EXPECT_THAT(link.Actions(), ElementsAreArray(c.actions));
    EXPECT_THAT(capture.Lines(), ElementsAreArray(c.lines));
  }
}

TEST_F(ConsoleLoginTest, ModemFormPressesEnterOnlyAfterAWaitWithoutThePrompt) {
  link_.ScriptReads(Concat({Empty(7), {kPrompt}}));

  EXPECT_TRUE(Login(kModemForm));

  std::vector<std::string> expected(7, "read");
  expected.insert(expected.end(), {kEnter, "read", kTyped});
  EXPECT_THAT(link_.Actions(), ElementsAreArray(expected));
  EXPECT_THAT(capture_.Lines(), ElementsAre(". ", ". ", ". ", "..ENTER was send", "..strings were received",
                                            "..Password and ENTER were send"));
}

TEST(PromptMatcherTest, FindsThePromptAsAnOrderedSubsequenceOfEverythingFed) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool found;
  };
  const std::vector<Case> cases = {
      {"whole", {"PASSWORD: "}, true},
      {"split in two", {"PASS", "WORD: "}, true},
      {"one character a piece", {"P", "A", "S", "S", "W", "O", "R", "D", ":", " "}, true},
      {"after other console output", {"\r\nZEL console\r\n", "PASSWORD: "}, true},
      {"with noise between its characters", {"xPxAxSxSxWxOxRxDx:x x"}, true},
      {"pieces with empty reads between", {"PA", "", "SSWO", "", "RD: "}, true},
      {"without the trailing blank", {"PASSWORD:"}, false},
      {"lowercase", {"password: "}, false},
      {"halves in the wrong order", {"WORD: ", "PASS"}, false},
      {"a character missing", {"PASWORD: "}, false},
      {"nothing", {""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptMatcher matcher;
    bool found = false;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      found = matcher.Feed(c.pieces[i]);
      if (i + 1 < c.pieces.size()) {
        EXPECT_FALSE(found) << "found before piece " << i + 1;
      }
    }
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(ConsoleLoginTest, PromptSplitOverReadsIsMatchedWithinOneWait) {
  link_.ScriptReads({"\r\nPA", "", "SSWO", "RD", ": "});

  EXPECT_TRUE(Login(kSerialForm));

  EXPECT_EQ(link_.reads_done, 5);
  EXPECT_EQ(CountOf(link_.typed, "\r"), 1);
  EXPECT_THAT(link_.typed.back(), std::string(kPassword) + "\r");
}

TEST_F(ConsoleLoginTest, PartOfThePromptDoesNotCarryOverToTheNextWait) {
  // The first wait sees "PASSWORD" and the second ": ": together they would be the prompt.
  link_.ScriptReads(Concat({{"PASSWORD"}, Empty(6), {": "}, Empty(6)}));

  EXPECT_FALSE(Login(kSerialForm));

  EXPECT_EQ(link_.reads_done, 21);
  EXPECT_THAT(capture_.Transcript().back(), " : Fail to receive characters");
  EXPECT_THAT(link_.typed, ElementsAre("\r", "\r", "\r"));
}

TEST_F(ConsoleLoginTest, ThreeWaitsWithoutThePromptFailTheLogin) {
  // Every read brings nothing: seven cycles per wait, a dot line on the even ones.
  EXPECT_FALSE(Login(kSerialForm));

  EXPECT_EQ(link_.reads_done, 21);
  EXPECT_THAT(link_.typed, ElementsAre("\r", "\r", "\r"));
  EXPECT_THAT(capture_.Lines(), ElementsAre("..ENTER was send", ". ", ". ", ". ",  //
                                            "..ENTER was send", ". ", ". ", ". ",  //
                                            "..ENTER was send", ". ", ". ", ". ",  //
                                            " : Fail to receive characters"));
}

TEST_F(ConsoleLoginTest, DotLinesMarkOnlyEmptyEvenCycles) {
  struct Case {
    const char* name;
    Reads first_six_cycles;  // the prompt comes in the seventh
    int dots;
  };
  const std::vector<Case> cases = {
      {"all empty", Empty(6), 3},
      {"second cycle brings text", {"", "x", "", "", "", ""}, 2},
      {"every even cycle brings text", {"", "x", "", "y", "", "z"}, 0},
      {"every odd cycle brings text", {"x", "", "y", "", "z", ""}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeConsoleLink link;
    link.ScriptReads(Concat({c.first_six_cycles, {kPrompt}}));

    EXPECT_TRUE(ConsoleLogin(link, kUsbForm, kPassword));

    EXPECT_EQ(link.reads_done, 7);
    EXPECT_EQ(CountOf(capture.Lines(), ". "), c.dots);
    EXPECT_EQ(CountOf(link.typed, "\r"), 1) << "the prompt in the seventh cycle still counts";
  }
}

TEST_F(ConsoleLoginTest, PromptAfterTheSeventhCycleNeedsAnotherEnter) {
  link_.ScriptReads(Concat({Empty(7), {kPrompt}}));

  EXPECT_TRUE(Login(kUsbForm));

  EXPECT_EQ(link_.reads_done, 8);
  EXPECT_THAT(capture_.Transcript(),
              ElementsAre("..ENTER was send", "..ENTER was send", "..strings were received", "..Password and ENTER were send"));
}

TEST_F(ConsoleLoginTest, ReadThatEndsTheWaitCountsAsAFailedWait) {
  {
    SCOPED_TRACE("then the prompt");
    link_.ScriptReads({std::nullopt, kPrompt});

    EXPECT_TRUE(Login(kUsbForm));

    EXPECT_THAT(link_.Actions(), ElementsAre(kEnter, "read", kEnter, "read", kTyped));
    EXPECT_THAT(capture_.Lines(),
                ElementsAre("..ENTER was send", "..ENTER was send", "..strings were received", "..Password and ENTER were send"));
  }
  {
    SCOPED_TRACE("three times");
    fakes::ScopedLineCapture capture;
    fakes::FakeConsoleLink link;
    link.ScriptReads({std::nullopt, std::nullopt, std::nullopt});

    EXPECT_FALSE(ConsoleLogin(link, kUsbForm, kPassword));

    EXPECT_EQ(link.reads_done, 3);
    EXPECT_THAT(capture.Lines(), ElementsAre("..ENTER was send", "..ENTER was send", "..ENTER was send",
                                             " : Fail to receive characters"));
  }
}

TEST_F(ConsoleLoginTest, EnterThatCannotBeSentIsTriedAtMostThreeTimesInARow) {
  struct Case {
    const char* name;
    std::vector<bool> sends;
    Reads reads;
    bool logged_in;
    std::vector<std::string> lines;
    int reads_done;
  };
  const std::vector<Case> cases = {
      {"third try goes through", {false, false, true}, {kPrompt}, true,
       {"..ENTER was send", "..strings were received", "..Password and ENTER were send"}, 1},
      {"three failures in a row", {false, false, false}, {}, false, {"..sending ENTER fail"}, 0},
      {"failures are counted in a row only", {false, false, true, false, false, true}, {std::nullopt, kPrompt}, true,
       {"..ENTER was send", "..ENTER was send", "..strings were received", "..Password and ENTER were send"}, 2},
      {"three in a row after a wait", {true, false, false, false}, {std::nullopt}, false,
       {"..ENTER was send", "..sending ENTER fail"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeConsoleLink link;
    link.ScriptSends(c.sends);
    link.ScriptReads(c.reads);

    EXPECT_EQ(ConsoleLogin(link, kSerialForm, kPassword), c.logged_in);

    EXPECT_THAT(capture.Lines(), ElementsAreArray(c.lines));
    EXPECT_EQ(link.reads_done, c.reads_done);
    if (!c.logged_in) {
      EXPECT_THAT(link.typed, Not(Contains(std::string(kPassword) + "\r")));
    }
  }
}

TEST_F(ConsoleLoginTest, PasswordThatCannotBeSentFailsTheLogin) {
  link_.ScriptSends({true, false});
  link_.ScriptReads({kPrompt});

  EXPECT_FALSE(Login(kSerialForm));

  EXPECT_THAT(capture_.Lines(), ElementsAre("..ENTER was send", "..strings were received", "..sending password fail"));
}

TEST_F(ConsoleLoginTest, EmptyConsolePasswordFailsAtOnceAndTypesNothing) {
  link_.ScriptReads({kPrompt});

  EXPECT_FALSE(Login(kSerialForm, ""));

  EXPECT_THAT(capture_.Lines(), ElementsAre("..console password is not configured"));
  EXPECT_THAT(link_.typed, IsEmpty());
  EXPECT_EQ(link_.reads_done, 0);
}

TEST_F(ConsoleLoginTest, LostLinkBeforeAnySubStepButTheDiscardFailsTheLogin) {
  struct Case {
    const char* name;
    ConsoleLoginForm form;
    int lost_from;
    Reads reads;
    std::vector<std::string> events;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"before ENTER", kSerialForm, 1, {kPrompt}, {"discard", "lost?"}, {}},
      {"before the prompt wait", kSerialForm, 2, {kPrompt}, {"discard", "lost?", kEnter, "lost?"}, {"..ENTER was send"}},
      {"before the password", kSerialForm, 3, {kPrompt}, {"discard", "lost?", kEnter, "lost?", "read", "lost?"},
       {"..ENTER was send", "..strings were received"}},
      {"modem before the prompt wait", kModemForm, 1, {kPrompt}, {"lost?"}, {}},
      {"before ENTER after a failed wait", kUsbForm, 3, {std::nullopt}, {"lost?", kEnter, "lost?", "read", "lost?"},
       {"..ENTER was send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeConsoleLink link;
    link.LostFrom(c.lost_from);
    link.ScriptReads(c.reads);

    EXPECT_FALSE(ConsoleLogin(link, c.form, kPassword));

    EXPECT_THAT(link.events, ElementsAreArray(c.events));
    EXPECT_THAT(capture.Lines(), ElementsAreArray(c.lines));
  }
}

TEST_F(ConsoleLoginTest, UnmatchedConsoleTextIsShownWithTheConsolePasswordMasked) {
  struct Case {
    const char* name;
    bool as_status;
  };
  const std::vector<Case> cases = {{"in the trace file", false}, {"in status lines", true}};
  SetDumpSecrets({kPassword});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeConsoleLink link;
    // An echo of the password, then the prompt: the cycle that completes the match is not shown.
    link.ScriptReads({"echo qzvmkt here", kPrompt});

    EXPECT_TRUE(ConsoleLogin(link, {LoginStart::kEnter, c.as_status}, kPassword));

    const auto shown = AllOf(StartsWith("echo "), EndsWith(" here"), HasSubstr("*"), Not(HasSubstr(kPassword)));
    const std::vector<std::string> lines = capture.Lines();
    if (c.as_status) {
      EXPECT_THAT(lines, ElementsAre("..ENTER was send", shown, "..strings were received", "..Password and ENTER were send"));
    } else {
      EXPECT_THAT(lines, ElementsAre("..ENTER was send", "..strings were received", "..Password and ENTER were send"));
    }
    const std::vector<std::string> trace = capture.TraceTexts();
    EXPECT_THAT(trace, Contains(shown));
    EXPECT_THAT(trace, Not(Contains(HasSubstr(kPassword))));
    EXPECT_THAT(trace, Not(Contains(HasSubstr(kPrompt))));
  }
  SetDumpSecrets({});
}

// Console text that brings the password split over two reads shows each read as its own line, in
// order, with its piece of the password masked; a piece still undecided when the wait ends is
// masked as well.
TEST_F(ConsoleLoginTest, ConsolePasswordSplitOverReadsIsMaskedInEachPiece) {
  const std::string password = kPassword;
  SetDumpSecrets({kPassword});
  for (const bool as_status : {false, true}) {
    for (std::size_t split = 1; split < password.size(); ++split) {
      SCOPED_TRACE(std::string(as_status ? "status" : "trace") + ", split at " + std::to_string(split));
      fakes::ScopedLineCapture capture;
      fakes::FakeConsoleLink link;
      link.ScriptReads({"echo " + password.substr(0, split), password.substr(split) + " here", "then " + password.substr(0, split),
                        kPrompt});

      EXPECT_TRUE(ConsoleLogin(link, {LoginStart::kEnter, as_status}, kPassword));

      const std::vector<std::string> shown = {"echo " + std::string(split, '*'),
                                              std::string(password.size() - split, '*') + " here",
                                              "then " + std::string(split, '*')};
      EXPECT_THAT(capture.TraceTexts(), ::testing::IsSupersetOf(shown));
      if (as_status) {
        EXPECT_THAT(capture.Lines(), ElementsAre("..ENTER was send", shown[0], shown[1], shown[2], "..strings were received",
                                                 "..Password and ENTER were send"));
      }
      for (const std::string& piece : {password.substr(0, split), password.substr(split)}) {
        if (piece.size() > 1) {
          EXPECT_THAT(capture.TraceTexts(), Not(Contains(HasSubstr(piece))));
        }
      }
    }
  }
  SetDumpSecrets({});
}

TEST_F(ConsoleLoginTest, ConsolePasswordNeverShowsInStatusOrTraceLines) {
  link_.ScriptReads({"login banner", kPrompt});

  EXPECT_TRUE(Login(kSerialForm));

  EXPECT_THAT(link_.typed.back(), std::string(kPassword) + "\r");
  EXPECT_THAT(capture_.Lines(), Not(Contains(HasSubstr(kPassword))));
  EXPECT_THAT(capture_.TraceTexts(), Not(Contains(HasSubstr(kPassword))));
}

// The console's answer to the password, on a link whose form waits for it: the prompt again is a
// refusal; a frame's start byte ends the wait at once; what was read goes back to the link.
TEST_F(ConsoleLoginTest, PasswordAnswerDecidesTheLogin) {
  constexpr ConsoleLoginForm kAnsweringForm{.start = LoginStart::kDiscard,
                                            .report_text_as_status = false,
                                            .await_password_answer = true};
  const std::string reason =
      "Console password was not accepted : set the right one as Password in section [Console] of "
      "~/.config/ZEL Applications/DBShuttleZEL.ini";
  // On a line of its own in the monitor, after the lines of dots before it; named in the failure box.
  const std::string refused_line = "\n.." + reason;
  const std::string nego_start = "\x02\x10\x10\x03";
  struct Case {
    const char* name;
    Reads answer;
    bool logged_in;
    int reads_after_password;
    std::vector<std::string> put_back;
  };
  const std::vector<Case> cases = {
      {"prompt again", {kPrompt}, false, 1, {std::string("put back:") + kPrompt}},
      {"echo, then the prompt a cycle later", {"qzvmkt\r\n", "", "PASS", "WORD: "}, false, 4,
       {"put back:qzvmkt\r\nPASSWORD: "}},
      {"the negotiation's first frame", {nego_start}, true, 1, {"put back:" + nego_start}},
      {"echo and the frame", {"qzvmkt\r\n", "\x02\x10", "\x10\x03"}, true, 2, {"put back:qzvmkt\r\n\x02\x10"}},
      {"a prompt inside what follows a frame start", {nego_start + "PASSWORD: "}, true, 1,
       {"put back:" + nego_start + "PASSWORD: "}},
      {"silence", {}, true, 7, {}},
      {"a read that fails", {std::nullopt}, true, 1, {}},
      {"the prompt without its blank", {"PASSWORD:"}, true, 7, {"put back:PASSWORD:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    fakes::FakeConsoleLink link;
    link.ScriptReads(Concat({{kPrompt}, c.answer}));
    g_strFailureReason.Set({});

    EXPECT_EQ(ConsoleLogin(link, kAnsweringForm, kPassword), c.logged_in);
    EXPECT_EQ(g_strFailureReason.Get(), c.logged_in ? "" : reason);

    EXPECT_EQ(link.reads_done, 1 + c.reads_after_password);
    std::vector<std::string> put_back;
    std::copy_if(link.events.begin(), link.events.end(), std::back_inserter(put_back),
                 [](const std::string& e) { return e.starts_with("put back:"); });
    EXPECT_THAT(put_back, ElementsAreArray(c.put_back));
    std::vector<std::string> lines{"..ENTER was send", "..strings were received", "..Password and ENTER were send"};
    if (!c.logged_in) lines.push_back(refused_line);
    EXPECT_THAT(capture.Lines(), ElementsAreArray(lines));
    EXPECT_THAT(capture.TraceTexts(), Not(Contains(HasSubstr(kPassword))));
  }
}

}  // namespace console_login_test
