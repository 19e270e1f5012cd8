// The front end's tests run inside one Qt application on the offscreen platform, so they need no
// display; the program's variant is selected as the program's own main selects it.
#include "offscreen_test_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <string>


namespace {

QtMessageHandler g_next_handler = nullptr;

// The offscreen platform notes each window operation it does not support (sizing by hints,
// raising), and Qt that it has no runtime folder: nothing a test looks at.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  for (const char* noise : {"This plugin does not support", "XDG_RUNTIME_DIR"}) {
    if (message.contains(noise)) return;
  }
  if (g_next_handler != nullptr) g_next_handler(type, context, message);
}

// The offscreen platform with one screen of 1024 x 768 pixels, the size the dialogs' placing is
// described for; ZEL_TEST_SCREEN ("1280x800") gives the screen another size, for the tests of what a
// technician's wider screen shows.
QString OffscreenWithScreen() {
  int width = 1024;
  int height = 768;
  if (const char* size = std::getenv("ZEL_TEST_SCREEN")) {
    const QStringList parts = QString::fromLatin1(size).split(QLatin1Char('x'));
    if (parts.size() == 2 && parts[0].toInt() > 0 && parts[1].toInt() > 0) {
      width = parts[0].toInt();
      height = parts[1].toInt();
    }
  }
  const QString config = QDir::temp().filePath(QStringLiteral("front_end_tests_screen_%1.json").arg(QCoreApplication::applicationPid()));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("offscreen");
  file.write(QStringLiteral(R"({"windowFrameMargins": false, "screens": [{"name": "screen", "x": 0, "y": 0, "width": %1,)"
                            R"( "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                 .arg(width)
                 .arg(height)
                 .toUtf8());
  return QStringLiteral("offscreen:configfile=") + config;
}

// Without XDG_RUNTIME_DIR Qt makes a runtime folder of its own in the temporary folder and leaves
// it there; the tests give it one that they remove when they end.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "front_end_tests_runtime_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (path_.empty()) return;
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

int RunOffscreenTests(int argc, char* argv[], const platform::ProgramVariant& variant) {
  const RuntimeFolder runtime_folder;
  const QString qpa = OffscreenWithScreen();
  qputenv("QT_QPA_PLATFORM", qpa.toUtf8());
  g_next_handler = qInstallMessageHandler(QuietMessages);
  ::testing::InitGoogleMock(&argc, argv);
  QApplication application(argc, argv);
  if (qpa.contains("configfile=")) QFile::remove(qpa.section(QLatin1Char('='), 1));
  platform::SelectProgramVariant(variant);
  return RUN_ALL_TESTS();
}
