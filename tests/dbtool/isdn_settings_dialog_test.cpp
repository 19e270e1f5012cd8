// The ISDN settings: the defaults of a fresh start, the warning before waiting times or retry
// counts are set to values that are neither the current ones nor the defaults, and "Set defaults",
// which takes effect at once.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>

#include "dbtool/dbferry_pages.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/wizard_app.h"
#include "frontend/wizard_state.h"
#include "engine/session/isdn_settings.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace isdn_settings_dialog_test {

using ::testing::ElementsAre;

constexpr int kAllDetails = 1046, kShortForm = 1027, kMinimum = 1045;
constexpr int kWaits[] = {1049, 1050, 1051, 1052, 1053, 1054};    // line connection ... others
constexpr int kRetries[] = {1055, 1056, 1057, 1058, 1059, 1060};  // the same phases
constexpr int kOk = 1, kCancel = 2, kSetDefaults = 3;

QStringList Shown(const QWidget& dialog, const int (&ids)[6]) {
  QStringList shown;
  for (const int id : ids) shown << TextOf(dialog, id);
  return shown;
}

int CheckedTrace(const QWidget& dialog) {
  int checked = -1;
  for (const int id : {kAllDetails, kShortForm, kMinimum}) {
    if (Control<QAbstractButton>(dialog, id).isChecked()) checked = id;
  }
  return checked;
}

IsdnSettings Changed() {
  IsdnSettings changed;
  changed.nTraceLevel = 1;
  changed.nWaitChecksum = 40;
  changed.nRetryOthers = 9;
  return changed;
}

class IsdnSettingsDialogTest : public FrontEndTest {
 protected:
  CIsdnSettingsDlg dialog_;
};

TEST_F(IsdnSettingsDialogTest, TheFirstOpeningShowsTheDefaults) {
  ModalDriver driver;
  driver.When("isdnSettingsDialog", [](QWidget& dialog) {
    EXPECT_EQ(dialog.windowTitle(), " ISDN Settings - DBShuttle ZEL Series System");
    EXPECT_EQ(CheckedTrace(dialog), kMinimum);
    EXPECT_EQ(Control<QAbstractButton>(dialog, kMinimum).text(), "Print minimum");
    EXPECT_EQ(Shown(dialog, kRetries), (QStringList{"3", "3", "3", "3", "1", "6"}));
    EXPECT_EQ(Shown(dialog, kWaits), (QStringList{"10", "5", "20", "5", "5", "5"}));
    for (const int id : kWaits) {
      const auto& combo = Control<QComboBox>(dialog, id);
      EXPECT_EQ(combo.count(), 60);
      EXPECT_EQ(combo.itemText(0), "1");
      EXPECT_EQ(combo.itemText(59), "60");
    }
    for (const int id : kRetries) {
      const auto& combo = Control<QComboBox>(dialog, id);
      EXPECT_EQ(combo.count(), 11);
      EXPECT_EQ(combo.itemText(0), "0");
      EXPECT_EQ(combo.itemText(10), "10");
    }
    Click(dialog, kCancel);
  });

  dialog_.Run();

  EXPECT_EQ(g_IsdnSettings, IsdnSettings{});
}

TEST_F(IsdnSettingsDialogTest, ChangingOnlyTheTraceLevelIsStoredWithoutAWarning) {
  ModalDriver driver;
  driver.When("isdnSettingsDialog", [](QWidget& dialog) {
    Choose(dialog, kAllDetails);
    Click(dialog, kOk);
  });

  dialog_.Run();

  IsdnSettings expected;
  expected.nTraceLevel = 0;
  EXPECT_EQ(g_IsdnSettings, expected);
  EXPECT_FALSE(driver.Shown().contains("defaultWarnDialog"));
}

TEST_F(IsdnSettingsDialogTest, AValueNeitherCurrentNorDefaultNeedsTheWarningsYes) {
  QStringList warning_texts;
  QString warning_caption;
  bool settings_open_after_no = false;
  IsdnSettings after_no;
  ModalDriver driver;
  driver
      .When("isdnSettingsDialog",
            [](QWidget& dialog) {
              Choose(dialog, kShortForm);
              Select(dialog, kWaits[2], "40");
              Select(dialog, kRetries[5], "9");
              Click(dialog, kOk);
            })
      .When("defaultWarnDialog",
            [&](QWidget& warning) {
              warning_caption = warning.windowTitle();
              for (const QLabel* label : warning.findChildren<QLabel*>()) warning_texts << label->text();
              Click(warning, 2);  // No
            })
      .When("isdnSettingsDialog",
            [&](QWidget& dialog) {
              settings_open_after_no = dialog.isVisible();
              after_no = g_IsdnSettings;
              EXPECT_EQ(TextOf(dialog, kWaits[2]), "40");  // the user's values stay in the dialog
              Click(dialog, kOk);
            })
      .When("defaultWarnDialog", [](QWidget& warning) { Click(warning, 1); });  // Yes

  dialog_.Run();

  EXPECT_EQ(warning_caption, " DBShuttle ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb");
  EXPECT_THAT(warning_texts, ElementsAre("!! Warning !!", " The change of default values might cause",
                                         "serious problems to the remote system.", "Do you want to change the default values?"));
  EXPECT_TRUE(settings_open_after_no);
  EXPECT_EQ(after_no, IsdnSettings{});
  EXPECT_EQ(g_IsdnSettings, Changed());
}

TEST_F(IsdnSettingsDialogTest, TheWarningAnswersNoToEnterAndEsc) {
  for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    ModalDriver driver;
    driver
        .When("isdnSettingsDialog",
              [](QWidget& dialog) {
                Select(dialog, kWaits[0], "30");
                Click(dialog, kOk);
              })
        .When("defaultWarnDialog", [key](QWidget& warning) { Press(warning, key); })
        .When("isdnSettingsDialog", [](QWidget& dialog) { Click(dialog, kCancel); });

    dialog_.Run();

    EXPECT_EQ(g_IsdnSettings, IsdnSettings{});
  }
}

TEST_F(IsdnSettingsDialogTest, CurrentValuesAndTheDefaultsByHandNeedNoWarning) {
  struct Case {
    const char* name;
    std::function<void(QWidget&)> change;
    IsdnSettings stored;
  };
  IsdnSettings current_with_short_form = Changed();
  current_with_short_form.nTraceLevel = 2;
  IsdnSettings defaults_with_all_details;
  defaults_with_all_details.nTraceLevel = 0;
  const Case cases[] = {
      {"unchanged", [](QWidget&) {}, Changed()},
      {"trace level only", [](QWidget& dialog) { Choose(dialog, kMinimum); }, current_with_short_form},
      {"defaults chosen by hand",
       [](QWidget& dialog) {
         Choose(dialog, kAllDetails);
         Select(dialog, kWaits[2], "20");
         Select(dialog, kRetries[5], "6");
       },
       defaults_with_all_details},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_IsdnSettings = Changed();
    ModalDriver driver;
    driver.When("isdnSettingsDialog", [&](QWidget& dialog) {
      c.change(dialog);
      Click(dialog, kOk);
    });

    dialog_.Run();

    EXPECT_EQ(g_IsdnSettings, c.stored);
    EXPECT_FALSE(driver.Shown().contains("defaultWarnDialog"));
  }
}

TEST_F(IsdnSettingsDialogTest, SetDefaultsTakesEffectAtOnceAndCancelKeepsThem) {
  g_IsdnSettings = Changed();
  IsdnSettings right_after_set_defaults = Changed();
  QStringList waits_shown;
  int trace_shown = -1;
  ModalDriver driver;
  driver.When("isdnSettingsDialog", [&](QWidget& dialog) {
    EXPECT_EQ(TextOf(dialog, kWaits[2]), "40");
    Click(dialog, kSetDefaults);
    right_after_set_defaults = g_IsdnSettings;
    waits_shown = Shown(dialog, kWaits);
    trace_shown = CheckedTrace(dialog);
    EXPECT_TRUE(dialog.isVisible());
    Click(dialog, kCancel);
  });

  dialog_.Run();

  EXPECT_EQ(right_after_set_defaults, IsdnSettings{});
  EXPECT_EQ(waits_shown, (QStringList{"10", "5", "20", "5", "5", "5"}));
  EXPECT_EQ(trace_shown, kMinimum);
  EXPECT_EQ(g_IsdnSettings, IsdnSettings{});
}

TEST_F(IsdnSettingsDialogTest, EachOpeningShowsTheStoredValuesNotTheUnconfirmedOnes) {
  QString shown_next;
  ModalDriver driver;
  driver
      .When("isdnSettingsDialog",
            [](QWidget& dialog) {
              Select(dialog, kWaits[0], "30");
              Click(dialog, kOk);
            })
      .When("defaultWarnDialog", [](QWidget& warning) { Click(warning, 2); })
      .When("isdnSettingsDialog", [](QWidget& dialog) { Click(dialog, kCancel); })
      .When("isdnSettingsDialog", [&](QWidget& dialog) {
        shown_next = TextOf(dialog, kWaits[0]);
        Click(dialog, kCancel);
      });

  dialog_.Run();
  dialog_.Run();

  EXPECT_EQ(shown_next, "10");
}

TEST_F(IsdnSettingsDialogTest, TheUserInformationPageOpensThem) {
  profile_.Write(settings::kConnectionType, 0);
  DbferryPages pages;
  CWizardApp wizard(pages);
  g_nProgramStep = STEP_USER_INFO;
  ModalDriver driver;
  driver.When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 4); })
      .When("isdnSettingsDialog",
            [](QWidget& dialog) {
              Choose(dialog, kShortForm);
              Click(dialog, kOk);
            })
      .When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 2); });

  wizard.RunStepLoop();

  EXPECT_EQ(g_IsdnSettings.nTraceLevel, 1);
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
}

}  // namespace isdn_settings_dialog_test
}  // namespace frontend_test
