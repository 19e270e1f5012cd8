#include "engine/session/isdn/isdn_trace_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace isdn_session {
namespace {

std::string g_start_folder;
bool g_start_folder_valid = false;

}  // namespace

void SetIsdnStartFolder(std::string folder, bool valid) {
  g_start_folder = std::move(folder);
  g_start_folder_valid = valid && !g_start_folder.empty();
}

std::string UserTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

std::string IsdnTraceBaseName(int hour, int minute, int second) {
  char name[32];
  std::snprintf(name, sizeof name, "Remote%02d%02d%02d", hour, minute, second);
  if (!g_start_folder_valid) return UserTempFolder() + "/" + name;
  const std::filesystem::path folder = std::filesystem::absolute(g_start_folder) / "Trace";
  std::error_code error;
  std::filesystem::create_directory(folder, error);  // a failure shows when the files are opened
  return (folder / name).string();
}

bool PacketLog::Open(const std::string& path) {
  file_.reset(std::fopen(path.c_str(), "wb"));
  return file_ != nullptr;
}

void PacketLog::Write(std::string_view text) {
  if (!file_) return;
  (void)std::fwrite(text.data(), 1, text.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace isdn_session
