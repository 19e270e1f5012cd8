// The fixture of a program's whole-wizard tests: the settings in a real settings file named as the
// program names it, the program started in the test's folder (its trace file goes there) and
// protocol time sped up, as the session tests run it.
#pragma once

#include <filesystem>
#include <memory>

#include "front_end_fixture.h"
#include "frontend/qt_profile_store.h"

namespace frontend_test {

inline constexpr auto kWizardSessionLimit = 60s;

class WizardRunFixture : public FrontEndTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<QtProfileStore> settings_;

 private:
  std::filesystem::path start_folder_;
};

}  // namespace frontend_test
