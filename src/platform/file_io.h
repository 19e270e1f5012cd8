// Reading and writing files: the one place with the rules for short transfers. A read or write
// that the kernel cuts short (a signal, a pipe's capacity, a disk that fills part way) is carried
// on until every byte has moved, the file has ended (reads only), or the system reports an error;
// the result says which of the three happened, with the error's number and its text. Also the
// files a download makes: a new file that never opens an existing name, and the commit that puts
// a finished side file in place of the user's file so that a power cut leaves the old file or the
// new one, never half of either.
//
// The functions keep no state; any thread may call them. Positional reads and writes leave the
// descriptor's offset alone, so several threads may use one descriptor with them at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// What one read, write or file operation did.
struct IoResult {
  std::size_t bytes = 0;  // moved before the end or the error (every byte asked for when complete)
  int error = 0;          // errno of the failure; 0 when the system reported none
  bool ended = false;     // a read met the file's end before it had every byte asked for

  [[nodiscard]] bool Complete() const { return error == 0 && !ended; }
  // Why it is not complete, worded for a status line: the system's reason, or "the file ended
  // early"; empty when complete.
  [[nodiscard]] std::string Why() const;
};

// The bytes of a text, for writing it.
[[nodiscard]] inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads into.size() bytes from offset; fewer only when the file ends first (ended) or fails.
[[nodiscard]] IoResult ReadAt(const UniqueFd& file, std::uint64_t offset, std::span<std::uint8_t> into);
// Writes every byte at offset, or fails.
[[nodiscard]] IoResult WriteAt(const UniqueFd& file, std::uint64_t offset, std::span<const std::uint8_t> bytes);
// The same at the descriptor's own offset, for what has none to give (a pipe, a file opened for
// appending).
[[nodiscard]] IoResult ReadFully(const UniqueFd& file, std::span<std::uint8_t> into);
[[nodiscard]] IoResult WriteFully(const UniqueFd& file, std::span<const std::uint8_t> bytes);

// Whole files.
struct WholeFile {
  std::vector<std::uint8_t> bytes;  // empty unless every byte was read
  IoResult result;                  // complete when every byte was read
};
[[nodiscard]] WholeFile ReadWholeFile(const std::string& path);
// Creates the file (mode, less the umask's bits) or empties an existing one, and writes bytes.
[[nodiscard]] IoResult WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode = 0644);

// Opens a file for appending, creating it when missing (mode less the umask's bits).
[[nodiscard]] UniqueFd OpenForAppend(const std::string& path, mode_t mode = 0644);

// Flushes the file's data and size to the disk.
[[nodiscard]] IoResult SyncFile(const UniqueFd& file);

// A file made new by this program.
struct NewFile {
  UniqueFd fd;        // open for writing when made
  std::string path;   // its name when made
  int error = 0;      // errno of the failure; EEXIST when every name tried was taken
};
// Makes path new and empty for writing; a name that exists in any form (a link included) is
// refused with EEXIST, never opened. exact: the file gets mode whatever the umask; otherwise mode
// less the umask's bits.
[[nodiscard]] NewFile CreateNewFile(const std::string& path, mode_t mode, bool exact);
// Makes a side file next to a file: base when that name is free, else base with a random suffix
// (".k3x9qa"); gives up after a hundred taken names.
[[nodiscard]] NewFile CreateSideFile(const std::string& base, mode_t mode, bool exact);

// Removes the side files that earlier downloads left beside a file: regular files of this
// program's user named base, or base with a suffix as CreateSideFile makes them, except keep. Each
// is removed by its name in base's folder and never through a link: a link, a folder, another
// user's file and every other name stay as they are. Gives the paths removed.
[[nodiscard]] std::vector<std::string> RemoveOlderSideFiles(const std::string& base, const std::string& keep);

// Puts a finished side file in place of target: gives it mode (when given) and syncs it, renames
// it over target, then syncs the folder. Both must lie in one folder, so the rename is one step.
// Until the rename has been made the target stays as it was; once made the commit has happened,
// and a folder that cannot be synced (some file systems refuse) does not undo it.
[[nodiscard]] IoResult CommitSideFile(const std::string& side_path, const std::string& target_path,
                                      std::optional<mode_t> mode);

// The folder a path lies in ("." for a bare name).
[[nodiscard]] std::string FolderOf(const std::string& path);

// Where a path leads once the symbolic links that its last part names are followed, one after
// another: the path itself when it names no link (or nothing); otherwise the last link's target,
// taken from the link's own folder when it is relative, whether that file exists or not.
struct LinkTarget {
  std::string path;  // empty when the links could not be followed
  int error = 0;     // why not (ELOOP for a loop or too long a chain)
};
[[nodiscard]] LinkTarget FollowLinks(const std::string& path);

}  // namespace platform
