// The database file of a session. An upload reads the user's file as it is. A download never
// writes over the user's file while data is arriving: it builds the new database in a side file
// next to it ("<file>.partial", or that name with a suffix when it is taken) and moves it over the
// user's file only when the whole range has arrived and is marked in Flag1. A failed download
// leaves the user's file as it was and keeps the side file, marked incomplete, for inspection.
//
// The side file is always one the download made itself: a name that is taken, by a file or by a
// link planted there, is never opened, so the database cannot be written through a link to
// somewhere else, nor a link moved over the user's file.
//
// A user's file that is a symbolic link (or a chain of them) stays a link: the download ends in the
// file the link points at, and its side file is made beside that file, so that the commit is a
// rename within one folder. Each failed download keeps at most one side file per file: once a new
// one has kept its partial data, those that earlier downloads left are removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kPartialDownloadSuffix = ".partial";

class DatabaseFile {
 public:
  DatabaseFile(std::string user_path, bool download);

  // A download: makes the side file, empty and new, in the user's file's folder with the user's
  // file's permissions (without a user's file, those a new file gets); its owner may write it until
  // the commit. Once made, later calls keep it. An upload has none to make.
  [[nodiscard]] bool CreateSideFile();
  // True once a download has made its side file.
  [[nodiscard]] bool HasSideFile() const { return download_ && !working_path_.empty(); }

  // Where a download ends: the user's file, or the file its links lead to; empty when the links
  // could not be followed (a loop). An upload's is the user's file.
  [[nodiscard]] const std::string& TargetPath() const { return target_path_; }
  // The system's error number of the last step on the side file or the target that failed
  // (following the links, making the side file, the commit); 0 when none failed.
  [[nodiscard]] int Error() const { return error_; }

  // The file the session's header operations and data phases work on; a download's is empty
  // until its side file is made.
  [[nodiscard]] const std::string& WorkingPath() const { return working_path_; }
  [[nodiscard]] const std::string& UserPath() const { return user_path_; }
  [[nodiscard]] bool IsDownload() const { return download_; }

  // A download that failed before any data arrived: a side file no longer than header_size holds
  // nothing the technician needs, so it is removed (true) rather than left behind after every failed
  // attempt. A side file with data is kept.
  [[nodiscard]] bool DiscardSideFileWithoutData(std::uint64_t header_size);

  // After a failed download that kept its side file: removes the side files that earlier downloads
  // of the same target left (regular files of this user, by name, never through a link). Gives
  // their paths.
  [[nodiscard]] std::vector<std::string> RemoveOlderSideFiles() const;

  // Moves a completed download over the user's file (an upload has nothing to move).
  [[nodiscard]] bool Commit();
  // True once a download has replaced the user's file.
  [[nodiscard]] bool Committed() const { return committed_; }

 private:
  std::string user_path_;
  std::string target_path_;
  std::string working_path_;
  std::optional<mode_t> final_mode_;  // the user's file's permissions, when it had a file
  bool download_;
  bool committed_ = false;
  int error_ = 0;
};

// The exchange version text stored in a database file's header (16 bytes at offset 16, without
// the NUL padding), or nothing when the file cannot be read that far.
[[nodiscard]] std::optional<std::string> ReadFileExchangeVersion(const std::string& path);
