#include "frontend/program_main.h"

#include <QApplication>
#include <QIcon>

#include "engine/ui/banner.h"
#include "frontend/dialog_util.h"
#include "frontend/qt_profile_store.h"
#include "platform/process_signals.h"

int RunProgram(int argc, char* argv[], const platform::ProgramVariant& variant, const PagesFactory& make_pages) {
  // Before Qt makes its threads: a file-size limit must fail a write, not end the program.
  (void)platform::IgnoreFileSizeSignal();
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(DrawProgramIcon(Text(variant.icon_initials))));
  platform::SelectProgramVariant(variant);
  QtProfileStore settings(Text(variant.organisation), Text(variant.title));
  platform::InstallProfile(&settings);
  {
    // The pages are made after the variant is chosen: they read it when they are built.
    const std::unique_ptr<WizardPages> pages = make_pages();
    CWizardApp wizard(*pages);
    wizard.InitInstance();
    wizard.RunStepLoop();
  }
  platform::InstallProfile(nullptr);
  return 0;
}
