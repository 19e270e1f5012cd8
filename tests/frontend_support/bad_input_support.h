// What the bad-input tables of both programs share: a fixture with the user's files in a folder of
// their own and the simulated exchange behind COM1, a picture of a folder's files to prove that a
// refused or failed run lost and left nothing, the places a user's input may wrongly name (a named
// pipe, a port another program holds, a folder nobody may write), the user's steps after the user
// information page, and a settings file written by hand before the program reads it.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modal_driver.h"
#include "platform/unique_fd.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"
#include "wizard_run_fixture.h"

namespace frontend_test {

// Every entry below a folder: its path relative to the folder, and its kind and content ("f:" and
// the bytes of a regular file, "d" a folder, "p" a named pipe, "?" anything else).
using FolderPicture = std::map<std::string, std::string>;
[[nodiscard]] FolderPicture PictureOf(const std::filesystem::path& folder);

// The bytes of a file, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> BytesOf(const std::filesystem::path& file);

// A named pipe nobody writes to: an open that waits for a writer would wait for ever.
void MakeFifo(const std::filesystem::path& path);

// The trace files of the program started in folder, one after another.
[[nodiscard]] std::string TracesIn(const std::filesystem::path& folder);

// The texts of the boxes the user saw, in order.
[[nodiscard]] std::vector<std::string> BoxTexts(const SeenBoxes& seen);

// The lines of the monitor's contents.
[[nodiscard]] std::vector<std::string> LinesOf(const QString& contents);

// True when this process is not held back by file permissions (rows about them are skipped).
[[nodiscard]] bool PermissionsDoNotApply();

// A serial device that another program has open and claimed for itself, as a terminal program
// holding the port does (an exclusive lock on the device); released when destroyed.
class HeldPort {
 public:
  explicit HeldPort(const std::string& device);
  [[nodiscard]] bool Held() const { return held_; }

 private:
  platform::UniqueFd fd_;
  bool held_ = false;
};

// A folder whose files may not be created, changed or removed: a folder of mode 0555 below the
// given one, or, when permissions do not apply, a folder of the kernel's that takes no new file.
[[nodiscard]] std::filesystem::path ReadOnlyFolder(const std::filesystem::path& below);

// The fixture of the bad-input tables: the whole wizard with its settings file (WizardRunFixture),
// the user's files in a folder of their own, and the simulated exchange answering on the
// pseudo-terminal that COM1 names.
class BadInputFixture : public WizardRunFixture {
 public:
  [[nodiscard]] std::filesystem::path Files() const { return files_; }
  void PointCom1At(const std::string& device);
  // Another program holds the exchange's port.
  void HoldCom1();
  [[nodiscard]] const std::string& ExchangePort() const { return pty_->SlavePath(); }
  [[nodiscard]] std::filesystem::path ReadOnly() { return ReadOnlyFolder(files_); }

 protected:
  // The exchange asks for console_password and reports version.
  void SetUpExchange(const char* console_password, const char* version);
  void TearDown() override;

  [[nodiscard]] sim::Record ExchangeRecord() const { return exchange_->Record(); }

  std::filesystem::path files_;

 private:
  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
  std::unique_ptr<HeldPort> held_;
};

// What the user met after the user information page.
struct Outcome {
  SeenBoxes boxes;
  QString monitor;  // the monitor's contents when the last box came
};

// The user's steps after Next on the user information page. Refused there: the box, then Quit.
// Otherwise Start on the progress dialog (before_start first, when given), each of the session's
// boxes (the monitor taken as it comes), and No in the again dialog.
void AfterUserInfo(ModalDriver& driver, bool refused_on_the_page, std::size_t session_boxes, Outcome& outcome,
                   std::function<void()> before_start = {});

// What every row of a bad-input table expects: exactly these boxes, no data phase reported as a
// success, the status line among the monitor's lines (unless empty) and the trace text in the trace
// file of the program started in trace_folder.
void ExpectTold(const Outcome& outcome, const std::vector<std::string>& boxes, const std::string& status_line,
                const std::filesystem::path& trace_folder, const std::string& trace);

// The settings file replaced by text, as the program finds it when it starts.
void RestartWithSettingsFile(std::unique_ptr<QtProfileStore>& settings, const std::string& text);

// The line "key=value" is still in the settings file as the program found it.
void ExpectSettingsLineKept(const QtProfileStore& settings, const std::string& line);

// The checked one of a dialog's radio buttons, by id; -1 for none.
[[nodiscard]] int CheckedRadio(const QWidget& dialog, std::initializer_list<int> ids);

}  // namespace frontend_test
