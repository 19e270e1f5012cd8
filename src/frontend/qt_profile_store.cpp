#include "frontend/qt_profile_store.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_io.h"

namespace {

constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

// Makes the settings file private to its user: a missing one is created empty with mode 0600 (so
// it never exists with a wider mode, not even for a moment), an existing one is tightened to 0600.
// False when neither could be done; QSettings then still works, the file's mode is the user's.
bool MakeSettingsFilePrivate(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  (void)QDir().mkpath(QFileInfo(path).absolutePath());
  const platform::NewFile created = platform::CreateNewFile(name.toStdString(), kPrivateMode, true);
  if (created.fd) return true;
  if (created.error != EEXIST) return false;
  return ::chmod(name.constData(), kPrivateMode) == 0;
}

QString KeyOf(std::string_view section, std::string_view key) {
  return QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size())) + '/' +
         QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

QtProfileStore::QtProfileStore(const QString& organisation, const QString& application)
    : settings_(QSettings::IniFormat, QSettings::UserScope, organisation, application),
      private_(MakeSettingsFilePrivate(settings_.fileName())) {}

QtProfileStore::QtProfileStore(const QString& file_path)
    : settings_(file_path, QSettings::IniFormat), private_(MakeSettingsFilePrivate(settings_.fileName())) {}

int QtProfileStore::GetInt(std::string_view section, std::string_view key, int fallback) const {
  std::lock_guard guard(lock_);
  bool ok = false;
  const int value = settings_.value(KeyOf(section, key)).toInt(&ok);
  return ok ? value : fallback;
}

std::string QtProfileStore::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
  std::lock_guard guard(lock_);
  const QVariant value = settings_.value(KeyOf(section, key));
  if (!value.isValid()) return std::string(fallback);
  return value.toString().toStdString();
}

bool QtProfileStore::WriteInt(std::string_view section, std::string_view key, int value) {
  std::lock_guard guard(lock_);
  settings_.setValue(KeyOf(section, key), value);
  return Written();
}

bool QtProfileStore::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::lock_guard guard(lock_);
  settings_.setValue(KeyOf(section, key), QString::fromStdString(std::string(value)));
  return Written();
}

bool QtProfileStore::Written() {
  // A file that could not be made private at start (its folder was missing or not writable then)
  // is made so before it first takes a value.
  if (!private_) private_ = MakeSettingsFilePrivate(settings_.fileName());
  settings_.sync();
  return settings_.status() == QSettings::NoError;
}

QString QtProfileStore::FilePath() const { return settings_.fileName(); }
