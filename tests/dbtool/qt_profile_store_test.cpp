// The settings file holds the console password: it is readable and writable by its user only from
// the moment it exists, whatever the umask, and a file made by hand with a wider mode is tightened
// when the program starts, before anything is written to it.
#include "frontend/qt_profile_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qt_profile_store_test {

namespace fs = std::filesystem;

class QtProfileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("qt_profile_store_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }

  static mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  static QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(QtProfileStoreTest, NewFileIsPrivateFromTheStartAndStaysSoWhenWritten) {
  const fs::path file = dir_ / "DBShuttleZEL.ini";
  QtProfileStore store(Q(file));

  ASSERT_TRUE(fs::exists(file)) << "made before QSettings writes it";
  EXPECT_EQ(ModeOf(file), 0600u);

  EXPECT_TRUE(store.WriteString("UserInfoConfiguration", "DBFileName", "/home/tech/site.usr"));
  EXPECT_TRUE(store.WriteInt("COMConfiguration", "BaudRate", 4));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(store.GetString("UserInfoConfiguration", "DBFileName", ""), "/home/tech/site.usr");

  QtProfileStore reopened(Q(file));
  EXPECT_EQ(reopened.GetInt("COMConfiguration", "BaudRate", 6), 4);
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST_F(QtProfileStoreTest, ExistingFileMadeByHandIsTightenedAtStartAndKeepsItsValues) {
  const fs::path file = dir_ / "DBShuttleZEL.ini";
  std::ofstream(file) << "[COMConfiguration]\nPortNumber=3\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(ModeOf(file), 0644u);

  QtProfileStore store(Q(file));

  EXPECT_EQ(ModeOf(file), 0600u) << "before anything is written";
  EXPECT_EQ(store.GetInt("COMConfiguration", "PortNumber", 0), 3);
  EXPECT_TRUE(store.WriteInt("COMConfiguration", "PortNumber", 5));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(QtProfileStore(Q(file)).GetInt("COMConfiguration", "PortNumber", 0), 5);
}

// The programs' own form: the file in the user's configuration folder, under the organisation,
// both made on the first start.
TEST_F(QtProfileStoreTest, ProgramsFileIsMadePrivateInAFolderThatDidNotExist) {
  const QString default_folder = QFileInfo(QFileInfo(QSettings(QSettings::IniFormat, QSettings::UserScope,
                                                               QStringLiteral("o"), QStringLiteral("a"))
                                                         .fileName())
                                               .absolutePath())
                                     .absolutePath();
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Q(dir_ / "config"));
  {
    QtProfileStore store(QStringLiteral("ZEL Applications"), QStringLiteral("DBShuttleZEL"));
    const fs::path file = store.FilePath().toStdString();
    EXPECT_EQ(file, dir_ / "config" / "ZEL Applications" / "DBShuttleZEL.ini");
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_TRUE(store.WriteInt("Information", "System Type", 2));
    EXPECT_EQ(ModeOf(file), 0600u);
  }
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, default_folder);
}

}  // namespace qt_profile_store_test
