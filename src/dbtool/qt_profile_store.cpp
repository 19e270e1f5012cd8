#include "dbtool/qt_profile_store.h"

#include <QFile>

namespace {

QString KeyOf(std::string_view section, std::string_view key) {
  return QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size())) + '/' +
         QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

QtProfileStore::QtProfileStore(const QString& organisation, const QString& application)
    : settings_(QSettings::IniFormat, QSettings::UserScope, organisation, application) {}

QtProfileStore::QtProfileStore(const QString& file_path) : settings_(file_path, QSettings::IniFormat) {}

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
  settings_.sync();
  QFile::setPermissions(settings_.fileName(), QFile::ReadOwner | QFile::WriteOwner);
  return settings_.status() == QSettings::NoError;
}

QString QtProfileStore::FilePath() const { return settings_.fileName(); }
