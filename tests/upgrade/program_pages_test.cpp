// The shared pages as each program shows them: what differs between dbferry and swlift is the
// program's record, so one table per page names both programs' captions, controls and texts.
#include <QGroupBox>
#include <QRadioButton>

#include "frontend/connection_type_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace frontend_test {
namespace program_pages_test {

using platform::kDbferryVariant;
using platform::kSwliftVariant;

// The radios of a group box: "object name label", in the order they stand.
QStringList RadiosIn(const QWidget& dialog, const QString& box_title) {
  QStringList radios;
  for (const QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
    if (box->title() != box_title) continue;
    for (const QRadioButton* radio : box->findChildren<QRadioButton*>()) radios << radio->objectName() + " " + radio->text();
  }
  return radios;
}

bool Has(const QWidget& dialog, const char* name) { return dialog.findChild<QWidget*>(name) != nullptr; }

class ProgramPagesTest : public FrontEndTest {};

TEST_F(ProgramPagesTest, SystemPageListsEachProgramsSystemsInItsOrder) {
  struct Case {
    const platform::ProgramVariant* program;
    const char* caption;
    QStringList radios;
  };
  const Case cases[] = {
      {&kDbferryVariant, "System Selection - DBShuttle ZEL Series System",
       {"ctl_1026 ZEL-300", "ctl_1045 ZEL-300E", "ctl_1027 ZEL-100", "ctl_1028 ZEL-20", "ctl_1029 TOVE BRIX",
        "ctl_1030 ZEL-60", "ctl_1031 TOVE BRIX IP"}},
      {&kSwliftVariant, "System Selection - Upgrade ZEL Series System",
       {"ctl_1026 ZEL-300", "ctl_1027 ZEL-100", "ctl_1028 ZEL-300E", "ctl_1029 ZEL-20", "ctl_1030 TOVE BRIX",
        "ctl_1031 ZEL-60", "ctl_1032 TOVE BRIX IP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program->program);
    const platform::ScopedProgramVariant program(*c.program);
    CSystemSelDlg page;
    EXPECT_EQ(page.windowTitle(), c.caption);
    EXPECT_EQ(RadiosIn(page, "Select the System"), c.radios);
  }
}

TEST_F(ProgramPagesTest, LinkPageHasTheDirectionInDbferryAndTheInformationTextInSwlift) {
  struct Case {
    const platform::ProgramVariant* program;
    const char* caption;
    const char* usb_radio;
    bool direction, information;
  };
  const Case cases[] = {
      {&kDbferryVariant, " Connection Type -  DBShuttle ZEL Series System", "ctl_1030 USB Connection", true, false},
      {&kSwliftVariant, " Connection Type - Upgrade ZEL Series System", "ctl_1028 USB Connection", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program->program);
    const platform::ScopedProgramVariant program(*c.program);
    CConnectionTypeDlg page;
    EXPECT_EQ(page.windowTitle(), c.caption);
    EXPECT_EQ(RadiosIn(page, "Connection Type"),
              (QStringList{"ctl_1026 ISDN Connection", "ctl_1027 TCP Connection", "ctl_1045 Serial Connection",
                           "ctl_1029 Modem Connection", c.usb_radio}));
    EXPECT_EQ(Has(page, "ctl_1062") && Has(page, "ctl_1063"), c.direction);
    EXPECT_EQ(Has(page, "ctl_1054"), c.information);
  }
}

TEST_F(ProgramPagesTest, UserInfoPageHasEachProgramsFileAndNumberControls) {
  struct Case {
    const platform::ProgramVariant* program;
    const char* caption;
    const char* number;
    const char* absent_number;
    bool reset_box, file_label_control;
  };
  const Case cases[] = {
      {&kDbferryVariant, " User Information - DBShuttle ZEL Series System", "ctl_1073", "ctl_1274", true, true},
      {&kSwliftVariant, " User Information - Upgrade ZEL Series System", "ctl_1274", "ctl_1073", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program->program);
    const platform::ScopedProgramVariant program(*c.program);
    CUserInfoDlg page([] {});
    EXPECT_EQ(page.windowTitle(), c.caption);
    EXPECT_TRUE(Has(page, c.number));
    EXPECT_FALSE(Has(page, c.absent_number));
    EXPECT_EQ(Has(page, "ctl_1069"), c.reset_box);
    EXPECT_EQ(Has(page, "ctl_1075"), c.file_label_control);
  }
}

TEST_F(ProgramPagesTest, ProgressDialogNamesTheUsbLinkAndTheFailureInEachProgramsWords) {
  struct Case {
    const platform::ProgramVariant* program;
    const char* usb_label;
    const char* failure;
    bool reset_warning;
  };
  const Case cases[] = {
      {&kDbferryVariant, "USB", "Fail to up/download DB !\nSee Monitor dialog or trace file", true},
      {&kSwliftVariant, "USB Connection.", "Fail to upgrade RC S/W !\nSee Monitor dialog or trace file", false},
  };
  profile_.Write(settings::kConnectionType, settings::kConnectionUsb);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program->program);
    const platform::ScopedProgramVariant program(*c.program);
    HeldSession::Instance().Prepare(0, false);
    CProgressInfoDlg progress(HeldSession::Entries(), [](QWidget&) { ADD_FAILURE() << "no success to report"; });
    QString label;
    SeenBoxes boxes;
    ModalDriver driver;
    driver
        .When("progressDialog",
              [&](QWidget& dialog) {
                label = TextOf(dialog, 1056);
                Click(dialog, 1012);
                EXPECT_TRUE(HeldSession::Instance().WaitStarted());
                HeldSession::Instance().Release();
              })
        .When("messageBox", Answer(boxes));

    progress.Run();

    EXPECT_EQ(label, c.usb_label);
    EXPECT_THAT(Texts(boxes), ::testing::ElementsAre(c.failure));
    EXPECT_EQ(Has(progress, "ctl_1070"), c.reset_warning);
  }
}

}  // namespace program_pages_test
}  // namespace frontend_test
