// dbferry: moves an exchange's database between the exchange and a .usr file.
#include <QApplication>
#include <QIcon>

#include "dbtool/dbferry_pages.h"
#include "frontend/qt_profile_store.h"
#include "frontend/wizard_app.h"
#include "engine/ui/banner.h"
#include "platform/program_variant.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(DrawProgramIcon("DB")));
  platform::SelectProgramVariant(platform::kDbferryVariant);
  QtProfileStore settings(QString::fromUtf8(platform::kDbferryVariant.organisation.data()),
                          QString::fromUtf8(platform::kDbferryVariant.title.data()));
  platform::InstallProfile(&settings);
  {
    DbferryPages pages;
    CWizardApp wizard(pages);
    wizard.InitInstance();
    wizard.RunStepLoop();
  }
  platform::InstallProfile(nullptr);
  return 0;
}
