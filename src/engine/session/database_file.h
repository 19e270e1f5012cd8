// The database file of a session. An upload reads the user's file as it is. A download never
// writes over the user's file while data is arriving: it builds the new database in a side file
// next to it ("<file>.partial") and moves it over the user's file only when the whole range has
// arrived and is marked in Flag1. A failed download leaves the user's file as it was and keeps the
// side file, marked incomplete, for inspection.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* kPartialDownloadSuffix = ".partial";

class DatabaseFile {
 public:
  DatabaseFile(std::string user_path, bool download);

  // The file the session's header operations and data phases work on.
  [[nodiscard]] const std::string& WorkingPath() const { return working_path_; }
  [[nodiscard]] const std::string& UserPath() const { return user_path_; }
  [[nodiscard]] bool IsDownload() const { return download_; }

  // Moves a completed download over the user's file (an upload has nothing to move).
  [[nodiscard]] bool Commit();
  // True once a download has replaced the user's file.
  [[nodiscard]] bool Committed() const { return committed_; }

 private:
  std::string user_path_;
  std::string working_path_;
  bool download_;
  bool committed_ = false;
};

// The exchange version text stored in a database file's header (16 bytes at offset 16, without
// the NUL padding), or nothing when the file cannot be read that far.
[[nodiscard]] std::optional<std::string> ReadFileExchangeVersion(const std::string& path);
