// The programs' settings in a file: QSettings in INI form under the user's configuration folder,
// one file per program (organisation and title keep dbferry's and swlift's values apart). The
// file holds the console password, so it is readable and writable by its user only: the store
// makes it so when it starts, before QSettings writes a byte (QSettings rewrites a file keeping its
// mode, but makes a missing one with the umask's mode).
#pragma once

#include <QSettings>
#include <mutex>

#include "platform/profile_store.h"

class QtProfileStore final : public platform::ProfileStore {
 public:
  QtProfileStore(const QString& organisation, const QString& application);
  // For tests: a store in the given file.
  explicit QtProfileStore(const QString& file_path);

  [[nodiscard]] int GetInt(std::string_view section, std::string_view key, int fallback) const override;
  [[nodiscard]] std::string GetString(std::string_view section, std::string_view key,
                                      std::string_view fallback) const override;
  bool WriteInt(std::string_view section, std::string_view key, int value) override;
  bool WriteString(std::string_view section, std::string_view key, std::string_view value) override;

  [[nodiscard]] QString FilePath() const;

 private:
  bool Written();

  mutable std::mutex lock_;
  mutable QSettings settings_;
  bool private_ = false;  // the file exists with mode 0600
};
