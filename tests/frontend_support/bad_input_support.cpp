#include "bad_input_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRadioButton>
#include <QRegularExpression>
#include <QStringList>
#include <fstream>
#include <iterator>

#include "engine/session/session_state.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "platform/profile_keys.h"

namespace frontend_test {

namespace fs = std::filesystem;

FolderPicture PictureOf(const fs::path& folder) {
  FolderPicture picture;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    std::string& entry = picture[fs::relative(it->path(), folder).string()];
    if (fs::is_regular_file(status)) {
      entry = "f:" + BytesOf(it->path()).value_or("(unreadable)");
    } else if (fs::is_directory(status)) {
      entry = "d";
    } else if (fs::is_fifo(status)) {
      entry = "p";
    } else {
      entry = "?";
    }
  }
  return picture;
}

std::optional<std::string> BytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeFifo(const fs::path& path) { (void)::mkfifo(path.c_str(), 0600); }

std::string TracesIn(const fs::path& folder) {
  std::string traces;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find("_trace_") != std::string::npos) traces += BytesOf(entry.path()).value_or("");
  }
  return traces;
}

std::vector<std::string> BoxTexts(const SeenBoxes& seen) {
  std::vector<std::string> texts;
  for (const SeenBox& box : seen) texts.push_back(box.text.toStdString());
  return texts;
}

std::vector<std::string> LinesOf(const QString& contents) {
  std::vector<std::string> lines;
  for (const QString& line : contents.split(QRegularExpression("\r?\n"))) lines.push_back(line.toStdString());
  return lines;
}

bool PermissionsDoNotApply() { return ::geteuid() == 0; }

HeldPort::HeldPort(const std::string& device)
    : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
      held_(fd_ && ::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {}

fs::path ReadOnlyFolder(const fs::path& below) {
  // The kernel's process folders take no new file from anyone.
  if (PermissionsDoNotApply()) return "/proc/self";
  const fs::path folder = below / "read-only";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

void BadInputFixture::PointCom1At(const std::string& device) {
  settings_->WriteString("COMConfiguration", "COM1", device);
}

void BadInputFixture::HoldCom1() {
  held_ = std::make_unique<HeldPort>(pty_->SlavePath());
  ASSERT_TRUE(held_->Held());
}

void BadInputFixture::SetUpExchange(const char* console_password, const char* version) {
  files_ = dir_ / "files";
  fs::create_directory(files_);
  settings_->Write(settings::kConsolePassword, console_password);
  pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
  PointCom1At(pty_->SlavePath());
  sim::Script script;
  script.console_password = console_password;
  script.admin_password = {'7', 'H', '3', 'k'};
  script.version_text = version;
  exchange_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
  exchange_->Start();
}

void BadInputFixture::TearDown() {
  held_.reset();
  exchange_.reset();
  pty_.reset();
  std::error_code ignored;
  fs::permissions(files_ / "read-only", fs::perms::owner_all, ignored);
  WizardRunFixture::TearDown();
}

void AfterUserInfo(ModalDriver& driver, bool refused_on_the_page, std::size_t session_boxes, Outcome& outcome,
                   std::function<void()> before_start) {
  if (refused_on_the_page) {
    driver.When("messageBox", Answer(outcome.boxes)).When("userInfoDialog", [](QWidget& dialog) { Click(dialog, 2); });
    return;
  }
  auto progress = std::make_shared<CProgressInfoDlg*>(nullptr);
  driver.When("progressDialog", [progress, before_start](QWidget& dialog) {
    *progress = &static_cast<CProgressInfoDlg&>(dialog);
    if (before_start) before_start();
    Click(dialog, 1012);
  });
  for (std::size_t i = 0; i < session_boxes; ++i) {
    driver.When("messageBox", kWizardSessionLimit, [progress, &outcome](QWidget& box) {
      outcome.monitor = (*progress)->Monitor().Contents();
      Answer(outcome.boxes)(box);
    });
  }
  driver.When("againDialog", [](QWidget& dialog) { Click(dialog, 2); });
}

void ExpectTold(const Outcome& outcome, const std::vector<std::string>& boxes, const std::string& status_line,
                const fs::path& trace_folder, const std::string& trace) {
  EXPECT_EQ(BoxTexts(outcome.boxes), boxes);
  EXPECT_FALSE(g_bDataSuccess);
  if (!status_line.empty()) {
    EXPECT_THAT(LinesOf(outcome.monitor), ::testing::Contains(status_line)) << outcome.monitor.toStdString();
  }
  EXPECT_NE(TracesIn(trace_folder).find(trace), std::string::npos) << "the trace file tells why: " << trace;
}

void RestartWithSettingsFile(std::unique_ptr<QtProfileStore>& settings, const std::string& text) {
  const QString file = settings->FilePath();
  platform::InstallProfile(nullptr);
  settings.reset();
  std::ofstream(file.toStdString(), std::ios::binary | std::ios::trunc) << text;
  settings = std::make_unique<QtProfileStore>(file);
  platform::InstallProfile(settings.get());
}

void ExpectSettingsLineKept(const QtProfileStore& settings, const std::string& line) {
  const std::string text = BytesOf(settings.FilePath().toStdString()).value_or("");
  EXPECT_NE(text.find(line + "\n"), std::string::npos) << "what the user did not confirm stays as it was";
}

int CheckedRadio(const QWidget& dialog, std::initializer_list<int> ids) {
  for (const int id : ids) {
    if (Control<QRadioButton>(dialog, id).isChecked()) return id;
  }
  return -1;
}

}  // namespace frontend_test
