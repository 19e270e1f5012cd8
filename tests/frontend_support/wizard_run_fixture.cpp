#include "wizard_run_fixture.h"

#include "frontend/dialog_util.h"
#include "platform/clock.h"
#include "platform/program_variant.h"

namespace frontend_test {

namespace fs = std::filesystem;

void WizardRunFixture::SetUp() {
  FrontEndTest::SetUp();
  const QString file = Text(platform::Variant().title) + ".ini";
  settings_ = std::make_unique<QtProfileStore>(QString::fromStdString((dir_ / file.toStdString()).string()));
  platform::InstallProfile(settings_.get());
  platform::SetProtocolSpeedUp(20);
  start_folder_ = fs::current_path();
  fs::current_path(dir_);  // the program's start folder takes its trace file
}

void WizardRunFixture::TearDown() {
  fs::current_path(start_folder_);
  platform::InstallProfile(nullptr);
  settings_.reset();
  FrontEndTest::TearDown();
}

}  // namespace frontend_test
