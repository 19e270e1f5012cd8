// The windows both programs share take their captions and texts from the running program's
// record: built while swlift's record is selected, each shows swlift's, and the result texts and
// system names follow swlift's wording and numbering.
#include <QLabel>

#include "frontend/again_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/monitor_dialog.h"
#include "frontend/session_result_texts.h"
#include "frontend/still_in_progress_dialog.h"
#include "frontend/system_names.h"
#include "front_end_fixture.h"
#include "platform/program_variant.h"

namespace frontend_test {
namespace program_texts_test {

bool HasLabel(const QWidget& window, const QString& text) {
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text() == text) return true;
  }
  return false;
}

class ProgramTextsTest : public FrontEndTest {
 protected:
  platform::ScopedProgramVariant program_{platform::kSwliftVariant};
};

TEST_F(ProgramTextsTest, SharedWindowsShowSwliftsCaptionsAndTexts) {
  const CAgainDlg again;
  EXPECT_EQ(again.windowTitle(), "Again - Upgrade ZEL Series System");
  EXPECT_TRUE(HasLabel(again, "SW Transferring has been finished !"));
  EXPECT_TRUE(HasLabel(again, "Do you want to upgrade another system ?"));
  EXPECT_TRUE(again.windowFlags().testFlag(Qt::WindowCloseButtonHint)) << "swlift's again dialog can be closed";

  const CStillInProgressDlg warning;
  EXPECT_EQ(warning.windowTitle(), " Warning ! - Upgrade ZEL Series System");
  EXPECT_TRUE(HasLabel(warning, "Software upgrade is still in progress..."));

  const CMonitorDlg monitor([] {});
  EXPECT_EQ(monitor.windowTitle(), " Monitor Trace - Upgrade ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb");

  const CIsdnSettingsDlg isdn;
  EXPECT_EQ(isdn.windowTitle(), " ISDN Settings - Upgrade ZEL Series System");
  const CDefaultWarnDlg default_warning;
  EXPECT_EQ(default_warning.windowTitle(), "Upgrade ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb");
}

TEST_F(ProgramTextsTest, ResultTextsAreSwlifts) {
  EXPECT_EQ(SessionResultText(15), "ERROR : Remote system rejected SW Upgrade !");
  EXPECT_EQ(UserAbortText(), "ERROR : User has aborted software upgrade !");
  EXPECT_EQ(SessionResultText(24), "ERROR : Remote system does not respond !") << "the shared texts stay";
}

TEST_F(ProgramTextsTest, SystemNamesFollowTheProgramsNumbering) {
  struct Case {
    const platform::ProgramVariant* program;
    int system_type;
    std::string_view name;
  };
  const std::vector<Case> cases = {
      {&platform::kDbferryVariant, 1, "ZEL-300 Exp"}, {&platform::kDbferryVariant, 2, "ZEL-100"},
      {&platform::kSwliftVariant, 1, "ZEL-100"},      {&platform::kSwliftVariant, 2, "ZEL-300 Exp"},
      {&platform::kSwliftVariant, 6, "TOVE BRIX IP"}, {&platform::kSwliftVariant, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program->program << " System Type " << c.system_type);
    EXPECT_EQ(SystemDisplayName(c.program->SystemKindOf(c.system_type)), c.name);
  }
}

}  // namespace program_texts_test
}  // namespace frontend_test
