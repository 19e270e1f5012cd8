// The wizard's step loop and its result page: which page each step shows, the invalid-step
// message, the result texts with the again dialog after them, and the abort text after a session
// the user aborted. The pages here are stand-ins that note their runs and move the wizard on as
// scripted; the message boxes are the real ones.
#include <unistd.h>

#include <QAbstractButton>
#include <QDialog>
#include <cstdio>
#include <deque>
#include <filesystem>

#include "frontend/again_dialog.h"
#include "dbtool/dbferry_pages.h"
#include "frontend/wizard_app.h"
#include "frontend/wizard_state.h"
#include "engine/session/session_state.h"
#include "front_end_fixture.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace wizard_loop_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pages that note each run and set the next step from a script (quit when it runs out).
class ScriptedPages final : public WizardPages {
 public:
  explicit ScriptedPages(std::deque<int> next_steps = {}) : next_steps_(std::move(next_steps)) {}

  void RunSystemSelect() override { Ran("system"); }
  void RunConnectionType() override { Ran("connection"); }
  void RunUserInfo() override { Ran("user info"); }
  void RunProgress() override {
    result_at_progress.push_back(g_nSessionResult.load());
    Ran("progress");
  }
  void RunAgain() override { Ran("again"); }

  std::vector<std::string> runs;
  std::vector<int> result_at_progress;

 private:
  void Ran(const std::string& page) {
    runs.push_back(page);
    if (next_steps_.empty()) {
      g_nProgramStep = STEP_QUIT;
    } else {
      g_nProgramStep = next_steps_.front();
      next_steps_.pop_front();
    }
  }

  std::deque<int> next_steps_;
};

class WizardLoopTest : public FrontEndTest {};

// Month, day, hour and minute, two digits each.
std::string Stamp(const platform::LocalStamp& when) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d", when.month, when.day, when.hour, when.minute);
  return text;
}

TEST_F(WizardLoopTest, EachStepShowsItsPage) {
  struct Case {
    int step;
    const char* page;
  };
  for (const Case c : {Case{0, "system"}, Case{1, "connection"}, Case{2, "user info"}, Case{3, "progress"}, Case{5, "again"}}) {
    SCOPED_TRACE(c.page);
    ScriptedPages pages;
    CWizardApp wizard(pages);
    g_nProgramStep = c.step;
    g_nSessionResult = 0;
    ModalDriver driver;

    wizard.RunStepLoop();

    EXPECT_THAT(pages.runs, ElementsAre(c.page));
    EXPECT_THAT(driver.Shown(), IsEmpty());
  }
}

TEST_F(WizardLoopTest, DoneAndQuitEndTheLoopWithoutAPage) {
  for (const int step : {STEP_DONE, STEP_QUIT}) {
    ScriptedPages pages;
    CWizardApp wizard(pages);
    g_nProgramStep = step;

    wizard.RunStepLoop();

    EXPECT_THAT(pages.runs, IsEmpty()) << step;
  }
}

TEST_F(WizardLoopTest, InvalidStepShowsTheHaltMessageOnceAndEndsTheProgram) {
  for (const int step : {4, -1, 8}) {
    SCOPED_TRACE(step);
    ScriptedPages pages({STEP_SYSTEM_SELECT});
    CWizardApp wizard(pages);
    g_nProgramStep = step;
    SeenBoxes boxes;
    ModalDriver driver;
    driver.When("messageBox", Answer(boxes));

    wizard.RunStepLoop();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Invalid Program Step !\nProgram Halted ...");
    EXPECT_EQ(boxes[0].caption, "DBShuttleZEL");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes[0].ok_only);
    EXPECT_THAT(pages.runs, IsEmpty());
  }
}

TEST_F(WizardLoopTest, PagesFollowTheStepsTheySetAndTheProgressPageStartsWithoutAResult) {
  // Each page sets the step that its OK sets; the progress page's session "ends" with code 0.
  class RoundPages final : public WizardPages {
   public:
    void RunSystemSelect() override { Ran("system", ++systems == 1 ? STEP_CONNECTION_TYPE : STEP_QUIT); }
    void RunConnectionType() override { Ran("connection", STEP_USER_INFO); }
    void RunUserInfo() override { Ran("user info", STEP_PROGRESS); }
    void RunProgress() override {
      result_at_progress = g_nSessionResult.load();
      g_nSessionResult = 0;
      Ran("progress", STEP_RESULT);
    }
    void RunAgain() override { Ran("again", STEP_SYSTEM_SELECT); }
    void Ran(const std::string& page, int next) {
      runs.push_back(page);
      g_nProgramStep = next;
    }
    std::vector<std::string> runs;
    int systems = 0;
    int result_at_progress = 0;
  } pages;
  CWizardApp wizard(pages);
  g_nProgramStep = STEP_SYSTEM_SELECT;
  g_nSessionResult = 24;

  wizard.RunStepLoop();

  EXPECT_THAT(pages.runs, ElementsAre("system", "connection", "user info", "progress", "again", "system"));
  EXPECT_EQ(pages.result_at_progress, -1);
}

TEST_F(WizardLoopTest, ResultPageShowsTheTextOfTheCodeThenTheAgainDialog) {
  struct Case {
    int result;
    const char* text;  // nullptr: no message
  };
  const Case cases[] = {
      {24, "ERROR : Remote system does not respond !"},
      {15, "ERROR : Remote system rejected DB Up/Downloading !"},
      {7, "ERROR : Cannot create TRACE file !"},
      {10, "ERROR : Cannot create TRACE file !"},
      {27, "ERROR : Connection setup was not successful !\n              Please try again in a few seconds"},
      {31, "ERROR : Abnormal disconnection during data transmission !\n              Please try again in a few seconds"},
      {0, nullptr},
      {1, nullptr},
      {3, nullptr},
      {21, nullptr},
      {26, nullptr},
      {32, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ScriptedPages pages;
    CWizardApp wizard(pages);
    g_nProgramStep = STEP_RESULT;
    g_nSessionResult = c.result;
    SeenBoxes boxes;
    ModalDriver driver(3s);
    if (c.text != nullptr) driver.When("messageBox", Answer(boxes));

    wizard.RunStepLoop();

    if (c.text != nullptr) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.text);
      EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
      EXPECT_EQ(boxes[0].caption, "DBShuttleZEL");
    }
    if (c.text == nullptr) {
      EXPECT_FALSE(driver.Shown().contains("messageBox"));
    }
    EXPECT_THAT(pages.runs, ElementsAre("again"));
  }
}

TEST_F(WizardLoopTest, AfterAUserAbortTheAbortTextComesFirstThenProgressForAFailureOrAgainForSuccess) {
  struct Case {
    int result;
    std::vector<std::string> pages_after;
  };
  for (const Case& c : {Case{3, {"progress"}}, Case{24, {"progress"}}, Case{0, {"again"}}}) {
    SCOPED_TRACE(c.result);
    ScriptedPages pages;
    CWizardApp wizard(pages);
    g_nProgramStep = STEP_RESULT;
    g_nSessionResult = c.result;
    g_bUserAbort = true;
    SeenBoxes boxes;
    ModalDriver driver;
    driver.When("messageBox", Answer(boxes));

    wizard.RunStepLoop();

    // Only the abort text: not the code's own text as well.
    EXPECT_THAT(Texts(boxes), ElementsAre("ERROR : User has aborted database up/download !"));
    EXPECT_EQ(boxes.at(0).icon, QMessageBox::Critical);
    EXPECT_EQ(pages.runs, c.pages_after);
    EXPECT_FALSE(g_bUserAbort.load());
  }
}

TEST_F(WizardLoopTest, AgainDialogYesStartsOverNoOrEscQuitsAndItCannotBeClosedByItsTitleBar) {
  struct Case {
    const char* how;
    int step_after;
  };
  for (const Case c : {Case{"Yes", STEP_SYSTEM_SELECT}, Case{"Enter", STEP_SYSTEM_SELECT}, Case{"No", STEP_QUIT},
                       Case{"Esc", STEP_QUIT}, Case{"close", STEP_QUIT}}) {
    SCOPED_TRACE(c.how);
    g_nProgramStep = STEP_PROGRESS;
    CAgainDlg again;
    ModalDriver driver;
    driver.When("againDialog", [&](QWidget& dialog) {
      EXPECT_EQ(dialog.windowTitle(), "Again - DBShuttle ZEL Series System");
      EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
      const std::string how = c.how;
      if (how == "Yes") Click(dialog, 1);
      if (how == "No") Click(dialog, 2);
      if (how == "Enter") Press(dialog, Qt::Key_Return);
      if (how == "Esc") Press(dialog, Qt::Key_Escape);
      if (how == "close") dialog.close();
    });

    again.exec();

    EXPECT_EQ(g_nProgramStep, c.step_after);
    EXPECT_TRUE(driver.Done());
  }
}

TEST_F(WizardLoopTest, YesAfterAFailedSessionReturnsToTheSystemPageWithTheSettingsKept) {
  profile_.Write(settings::kSystemType, 3);
  profile_.Write(settings::kConnectionType, 1);
  profile_.Write(settings::kDbFileName, "/data/site.usr");
  profile_.ForgetWrites();
  DbferryPages pages;
  CWizardApp wizard(pages);
  g_nProgramStep = STEP_RESULT;
  g_nSessionResult = 24;
  SeenBoxes boxes;
  bool zel20_shown = false;
  ModalDriver driver;
  driver.When("messageBox", Answer(boxes))
      .When("againDialog", [](QWidget& dialog) { Click(dialog, 1); })
      .When("systemSelectDialog", [&](QWidget& dialog) {
        zel20_shown = Control<QAbstractButton>(dialog, 1028).isChecked();
        Click(dialog, 2);
      });

  wizard.RunStepLoop();

  EXPECT_THAT(Texts(boxes), ElementsAre("ERROR : Remote system does not respond !"));
  EXPECT_TRUE(zel20_shown);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  EXPECT_THAT(profile_.Writes(), IsEmpty());
  EXPECT_EQ(profile_.Get(settings::kDbFileName), "/data/site.usr");
}

TEST_F(WizardLoopTest, StartUpTakesTheWorkingFolderAndTheStampAndBeginsAtTheSystemPage) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  g_nProgramStep = STEP_RESULT;
  g_bSessionRunning = true;
  ScriptedPages pages;
  CWizardApp wizard(pages);

  const std::string before_stamp = Stamp(platform::LocalNow());
  wizard.InitInstance();
  const std::string after_stamp = Stamp(platform::LocalNow());
  std::filesystem::current_path(before);

  EXPECT_EQ(g_nProgramStep, STEP_SYSTEM_SELECT);
  EXPECT_FALSE(g_bSessionRunning);
  EXPECT_TRUE(g_bStartDirValid);
  EXPECT_EQ(std::filesystem::path(g_szStartDir), std::filesystem::canonical(dir_));
  EXPECT_THAT(g_szStartStamp, ::testing::AnyOf(before_stamp, after_stamp));
}

}  // namespace wizard_loop_test
}  // namespace frontend_test
