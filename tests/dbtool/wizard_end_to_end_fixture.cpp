#include "wizard_end_to_end_fixture.h"

#include <QLineEdit>

#include "dbtool/dbferry_pages.h"
#include "frontend/wizard_app.h"
#include "platform/clock.h"
#include "session_harness.h"

namespace frontend_test {

namespace fs = std::filesystem;

void WizardEndToEndFixture::SetUp() {
  WizardRunFixture::SetUp();
  upload_file_ = dir_ / "site.usr";
  download_file_ = dir_ / "fetched.usr";
}

void WizardEndToEndFixture::TearDown() { WizardRunFixture::TearDown(); }

sim::Bytes WizardEndToEndFixture::ExchangeBlock(std::uint32_t address, std::uint32_t size) {
  sim::Bytes block(size);
  for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>((address + i) * 13 ^ (i >> 8));
  const std::lock_guard guard(sent_lock_);
  sent_ = block;
  return block;
}

void WizardEndToEndFixture::ToProgress(ModalDriver& driver, const Route& route, int direction_radio, const fs::path& file) {
  driver
      .When("systemSelectDialog",
            [&route](QWidget& dialog) {
              Choose(dialog, route.system_radio);
              Click(dialog, 1);
            })
      .When("connectionTypeDialog",
            [&route, direction_radio](QWidget& dialog) {
              Choose(dialog, route.link_radio);
              Choose(dialog, direction_radio);
              Click(dialog, 1);
            })
      .When("userInfoDialog", [&route, file](QWidget& dialog) {
        Control<QLineEdit>(dialog, 1002).setText(QString::fromStdString(file.string()));
        route.fill(dialog);
      });
}

WizardEndToEndFixture::Trip WizardEndToEndFixture::UploadAgainDownload(const Route& route, const std::string& version,
                                                                       std::uint32_t block_size) {
  harness::WriteDatabaseFile(upload_file_, version, block_size);
  const auto fill = [&route](QWidget& dialog, const fs::path& file) {
    Control<QLineEdit>(dialog, 1002).setText(QString::fromStdString(file.string()));
    route.fill(dialog);
  };
  DbferryPages pages;
  CWizardApp wizard(pages);
  SeenBoxes reports;
  Trip trip;
  ModalDriver driver;
  ToProgress(driver, route, 1062, upload_file_);  // upload
  driver.When("progressDialog",
            [&](QWidget& dialog) {
              trip.remote_shown = TextOf(dialog, 1001);
              if (route.before_start) route.before_start(dialog);
              Click(dialog, 1012);
            });
  if (route.after_start) route.after_start(driver);
  driver.When("messageBox", kWizardSessionLimit, Answer(reports))
      .When("againDialog",
            [&](QWidget& dialog) {
              if (route.between_sessions) route.between_sessions();
              Click(dialog, 1);
            })
      .When("systemSelectDialog", [](QWidget& dialog) { Click(dialog, 1); })
      .When("connectionTypeDialog",
            [](QWidget& dialog) {
              Choose(dialog, 1063);  // download
              Click(dialog, 1);
            })
      .When("userInfoDialog",
            [&](QWidget& dialog) {
              trip.file_kept = TextOf(dialog, 1002);
              fill(dialog, download_file_);
            })
      .When("progressDialog", [](QWidget& dialog) { Click(dialog, 1012); });
  if (route.after_start) route.after_start(driver);
  driver.When("messageBox", kWizardSessionLimit, Answer(reports)).When("againDialog", [](QWidget& dialog) {
    Click(dialog, 2);
  });

  wizard.InitInstance();
  wizard.RunStepLoop();

  trip.done = driver.Done();
  trip.reports = Texts(reports);
  trip.shown = driver.Shown();
  return trip;
}

WizardEndToEndFixture::Trip WizardEndToEndFixture::DownloadOnce(const Route& route, int boxes, bool aborted) {
  DbferryPages pages;
  CWizardApp wizard(pages);
  SeenBoxes reports;
  Trip trip;
  ModalDriver driver;
  ToProgress(driver, route, 1063, download_file_);  // download
  driver.When("progressDialog", [&](QWidget& dialog) {
    trip.remote_shown = TextOf(dialog, 1001);
    if (route.before_start) route.before_start(dialog);
    Click(dialog, 1012);
  });
  if (route.after_start) route.after_start(driver);
  for (int box = 0; box < boxes; ++box) driver.When("messageBox", kWizardSessionLimit, Answer(reports));
  if (aborted) {
    driver.When("progressDialog", [](QWidget& dialog) { Click(dialog, 1020); });
  } else {
    driver.When("againDialog", [](QWidget& dialog) { Click(dialog, 2); });
  }

  wizard.InitInstance();
  wizard.RunStepLoop();

  trip.done = driver.Done();
  trip.reports = Texts(reports);
  trip.shown = driver.Shown();
  return trip;
}

void WizardEndToEndFixture::ExpectBlocksCrossedWhole(const std::vector<sim::Bytes>& uploaded_blocks,
                                                     std::uint32_t block_size) {
  const std::vector<std::uint8_t> uploaded_file = harness::ReadFile(upload_file_);
  const std::vector<std::uint8_t> downloaded_file = harness::ReadFile(download_file_);
  ASSERT_EQ(uploaded_blocks.size(), 1u);
  ASSERT_EQ(uploaded_file.size(), kDatabaseHeaderSize + block_size);
  EXPECT_TRUE(uploaded_blocks[0] ==
              std::vector<std::uint8_t>(uploaded_file.begin() + kDatabaseHeaderSize, uploaded_file.end()));
  ASSERT_EQ(downloaded_file.size(), kDatabaseHeaderSize + block_size);
  const std::lock_guard guard(sent_lock_);
  EXPECT_TRUE(sent_ == std::vector<std::uint8_t>(downloaded_file.begin() + kDatabaseHeaderSize, downloaded_file.end()));
}

}  // namespace frontend_test
