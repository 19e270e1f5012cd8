#include "bad_input_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QStringList>
#include <fstream>
#include <iterator>
#include <sstream>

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

}  // namespace frontend_test
