// The fixture of the whole-wizard tests: dbferry's real pages and session against the simulated
// exchange, with the settings in a real settings file, the program started in the test's folder
// (its trace file goes there) and protocol time sped up. A run plays the user through an upload,
// Yes in the again dialog, a download into a new file, and No; each link's test adds how the
// exchange is reached and what the user types on the user information page.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/rcu_sim.h"
#include "wizard_run_fixture.h"

namespace frontend_test {

inline constexpr std::size_t kDatabaseHeaderSize = 176;

class WizardEndToEndFixture : public WizardRunFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The block the exchange holds at an address; the last one handed out is kept for the checks.
  [[nodiscard]] sim::Bytes ExchangeBlock(std::uint32_t address, std::uint32_t size);

  // How the user reaches the exchange: the radio buttons of the system and the link, and what is
  // typed on the user information page besides the file (which the run sets).
  struct Route {
    int system_radio = 0;
    int link_radio = 0;
    std::function<void(QWidget& user_info)> fill;
    std::function<void()> between_sessions;  // while the again dialog is open
    std::function<void(QWidget& progress)> before_start;  // the progress dialog, before Start
    std::function<void(ModalDriver& driver)> after_start;  // the user's steps right after each Start
  };

  // What the user saw.
  struct Trip {
    QStringList reports;       // the texts of the boxes at the end of each session
    QString remote_shown;      // the progress dialog's number or address field
    QString file_kept;         // the file field when the page opens for the second session
    QStringList shown;         // every dialog shown, in order
    bool done = false;         // every step of the user came
  };

  // The user's way to the progress dialog: the system, the link and the direction (the radio of
  // upload or download), then the file and what the route types on the user information page.
  static void ToProgress(ModalDriver& driver, const Route& route, int direction_radio, const std::filesystem::path& file);

  // Upload from upload_file_ (a database file of the version, made here), again, download into
  // download_file_ (new), no more.
  [[nodiscard]] Trip UploadAgainDownload(const Route& route, const std::string& version, std::uint32_t block_size);

  // One download into download_file_; the session's end shows boxes message boxes (the report,
  // and the cause when the session failed), then the user answers No in the again dialog or, when
  // the user aborted the session (the wizard then shows the progress dialog again), presses Quit.
  [[nodiscard]] Trip DownloadOnce(const Route& route, int boxes, bool aborted = false);

  // The block of the uploaded file is the one the exchange took; the downloaded file holds the
  // block the exchange sent, behind a header.
  void ExpectBlocksCrossedWhole(const std::vector<sim::Bytes>& uploaded_blocks, std::uint32_t block_size);

  std::filesystem::path upload_file_;
  std::filesystem::path download_file_;

 private:
  std::mutex sent_lock_;
  sim::Bytes sent_;
};

}  // namespace frontend_test
