// The layers of src/ point one way: every file includes only files of its own layer or of layers
// below it. The order, lowest first:
//
//   0 platform                        events, clock, settings, tty and file helpers
//   1 logging                         status lines, trace file, text formatting
//   2 links                           one object family per link: port, reads, waits, back-ends
//   3 engine/core, engine/zmodem,     protocol: frames, the transfer object and its request, FAST
//     engine/fast
//   4 engine/session, engine/host     sessions: step tables per link, the worker, the host interface
//   5 engine/transfer                 runs the transfer object for a session (dialog controller,
//                                     headless host)
//   6 engine/ui, frontend, dbtool,    front ends: the shared one, and each program's own
//     upgrade
//
// A folder of src/ that is not in this table fails the test: a new folder is placed here first.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace layer_check_test {

namespace fs = std::filesystem;

struct Layer {
  std::string_view folder;  // relative to src/, with its trailing slash
  int level;
};

constexpr std::array<Layer, 13> kLayers{{
    {"platform/", 0},
    {"logging/", 1},
    {"links/", 2},
    {"engine/core/", 3},
    {"engine/zmodem/", 3},
    {"engine/fast/", 3},
    {"engine/session/", 4},
    {"engine/host/", 4},
    {"engine/transfer/", 5},
    {"engine/ui/", 6},
    {"frontend/", 6},
    {"dbtool/", 6},
    {"upgrade/", 6},
}};

std::optional<int> LevelOf(std::string_view path) {
  for (const Layer& layer : kLayers) {
    if (path.substr(0, layer.folder.size()) == layer.folder) return layer.level;
  }
  return std::nullopt;
}

struct Include {
  std::string file;      // the including file, relative to src/
  std::string included;  // as written between the quotes
};

// Every quoted include of every source file under src/.
std::vector<Include> QuotedIncludes(const fs::path& src) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    std::ifstream in(entry.path());
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, match, kInclude)) found.push_back({file, match[1].str()});
    }
  }
  return found;
}

TEST(LayerCheck, EveryFolderOfTheSourcesHasItsPlace) {
  const fs::path src = fs::path(ZEL_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    EXPECT_TRUE(LevelOf(file).has_value()) << file << " lies in a folder without a layer";
  }
}

TEST(LayerCheck, NoFileIncludesAHigherLayer) {
  const std::vector<Include> includes = QuotedIncludes(fs::path(ZEL_SOURCE_DIR) / "src");
  ASSERT_GT(includes.size(), 100u) << "the sources were not found";
  for (const Include& include : includes) {
    const std::optional<int> from = LevelOf(include.file);
    if (!from) continue;  // reported by the test above
    // A name without a folder is the file's neighbour.
    const std::optional<int> to =
        include.included.find('/') == std::string::npos ? from : LevelOf(include.included);
    ASSERT_TRUE(to.has_value()) << include.file << " includes \"" << include.included << "\", which has no layer";
    EXPECT_LE(*to, *from) << include.file << " (layer " << *from << ") includes \"" << include.included
                          << "\" (layer " << *to << ")";
  }
}

// Sockets, polls and wake-up descriptors belong to the platform and the link drivers: above them,
// a link is reached through its object family only, never through a descriptor.
TEST(LayerCheck, NoSocketCallsAboveTheLinks) {
  static const std::regex kSystemInclude(R"re(^\s*#\s*include\s*<(sys/socket\.h|netinet/[^>]*|netdb\.h|arpa/[^>]*|poll\.h|sys/eventfd\.h|sys/epoll\.h)>)re");
  const fs::path src = fs::path(ZEL_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    const std::optional<int> level = LevelOf(file);
    if (!level || *level <= 2) continue;
    ++files;
    std::ifstream in(entry.path());
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
      EXPECT_FALSE(std::regex_search(line, match, kSystemInclude)) << file << " includes <" << match[1].str() << ">";
    }
  }
  EXPECT_GT(files, 50) << "the sources were not found";
}

// Code is loaded at run time only by the platform layer's shared-library loader: the link drivers
// ask it for the vendor libraries' operations and never call the loader themselves.
TEST(LayerCheck, NoLibraryLoadingAbovePlatform) {
  static const std::regex kLoaderInclude(R"re(^\s*#\s*include\s*<dlfcn\.h>)re");
  const fs::path src = fs::path(ZEL_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    if (file.starts_with("platform/")) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      EXPECT_FALSE(std::regex_search(line, kLoaderInclude)) << file << " includes <dlfcn.h>";
    }
  }
}

// Each program's folder holds only what is its own, and the shared front end knows neither
// program: no program folder includes the other's files, the shared one includes neither, and no
// dialog class is defined in two folders.
TEST(LayerCheck, ProgramFoldersStayApart) {
  constexpr std::array<std::string_view, 2> kPrograms{"dbtool/", "upgrade/"};
  const auto program_of = [&](std::string_view path) -> std::string_view {
    for (const std::string_view program : kPrograms) {
      if (path.starts_with(program)) return program;
    }
    return {};
  };
  for (const Include& include : QuotedIncludes(fs::path(ZEL_SOURCE_DIR) / "src")) {
    const std::string_view to = program_of(include.included);
    if (to.empty()) continue;
    const std::string_view from = program_of(include.file);
    EXPECT_EQ(from, to) << include.file << " includes \"" << include.included << "\" of another program";
  }
  static const std::regex kDialogClass(R"re(^\s*class\s+(C\w+Dlg)\b[^;]*$)re");
  std::map<std::string, std::string> defined_in;
  const fs::path src = fs::path(ZEL_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    std::ifstream in(entry.path());
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_search(line, match, kDialogClass)) continue;
      const auto [at, fresh] = defined_in.emplace(match[1].str(), file);
      EXPECT_TRUE(fresh) << match[1].str() << " is defined in " << at->second << " and in " << file;
    }
  }
  EXPECT_TRUE(defined_in.contains("CProgressInfoDlg")) << "the dialogs were not found";
}

// The table itself: a file that includes upward is caught, also across a folder of the same name
// at another depth.
TEST(LayerCheck, TheTableOrdersTheFolders) {
  EXPECT_EQ(LevelOf("links/serial/serial_line.h"), 2);
  EXPECT_EQ(LevelOf("links/usb/usb_line.h"), 2);
  // The AT-command telephony is the platform's; the modem link over it is a link driver.
  EXPECT_EQ(LevelOf("platform/telephony/at_telephony.h"), 0);
  EXPECT_EQ(LevelOf("links/modem/modem.h"), 2);
  EXPECT_EQ(LevelOf("engine/fast/fast_usb.h"), 3);
  EXPECT_EQ(LevelOf("engine/zmodem/transfer_request.h"), 3);
  EXPECT_LT(*LevelOf("engine/zmodem/zmodem_transfer.h"), *LevelOf("engine/transfer/file_transfer_controller.h"));
  EXPECT_LT(*LevelOf("links/zmodem_link.h"), *LevelOf("engine/zmodem/zmodem_codec.h"));
  EXPECT_FALSE(LevelOf("zmodem/zmodem_codec.h").has_value());
  EXPECT_EQ(LevelOf("frontend/progress_dialog.h"), LevelOf("upgrade/swlift_pages.h"));
  EXPECT_FALSE(LevelOf("modem/modem_main.cpp").has_value()) << "a new folder is placed in the table first";
}

}  // namespace layer_check_test
