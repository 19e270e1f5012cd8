// What the bad-input tables of both programs share: a picture of a folder's files to prove that a
// refused or failed run lost and left nothing, the places a user's input may wrongly name (a named
// pipe, a port another program holds, a folder nobody may write), and the monitor's lines.
#pragma once

#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modal_driver.h"
#include "platform/unique_fd.h"

namespace frontend_test {

// Every entry below a folder: its path relative to the folder, and its kind and content ("f:" and
// the bytes of a regular file, "d" a folder, "p" a named pipe, "?" anything else).
using FolderPicture = std::map<std::string, std::string>;
[[nodiscard]] FolderPicture PictureOf(const std::filesystem::path& folder);

// The bytes of a file, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> BytesOf(const std::filesystem::path& file);

// A named pipe nobody writes to: an open that waits for a writer would wait for ever.
void MakeFifo(const std::filesystem::path& path);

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

}  // namespace frontend_test
