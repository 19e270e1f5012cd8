#include "logging/trace_file.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "logging/text_format.h"
#include "platform/file_io.h"
#include "platform/program_variant.h"
#include "platform/unique_fd.h"

namespace {

struct TraceState {
  std::mutex lock;
  std::string start_dir;
  std::string start_stamp;
  std::function<platform::TimeOfDay()> clock;
  // The file stays open between lines (a transfer writes several lines per sub-packet); each line
  // still reaches the file with one write of its own, so nothing waits in a buffer.
  platform::UniqueFd file;
  std::string file_path;
  std::chrono::steady_clock::time_point file_checked;

  void CloseFile() {
    file.Reset();
    file_path.clear();
  }
};

TraceState& State() {
  static TraceState state;
  return state;
}

std::string PathLocked(const TraceState& state) {
  const std::string_view pattern = platform::Variant().trace_file_pattern;
  std::string name;
  const auto stamp_at = pattern.find("%s");
  if (stamp_at == std::string_view::npos) {
    name.append(pattern);
  } else {
    name.append(pattern.substr(0, stamp_at));
    name.append(state.start_stamp);
    name.append(pattern.substr(stamp_at + 2));
  }
  // Without a start folder the file goes to the current folder, not to the root.
  return state.start_dir.empty() ? name : state.start_dir + "/" + name;
}

}  // namespace

void SetTraceLocation(std::string start_dir, std::string start_stamp) {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  state.start_dir = std::move(start_dir);
  state.start_stamp = std::move(start_stamp);
  state.CloseFile();
}

std::string TraceFilePath() {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  return PathLocked(state);
}

std::string MakeStartStamp(const platform::LocalStamp& when) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d", when.month, when.day, when.hour, when.minute);
  return stamp;
}

std::string FormatTraceLine(const platform::TimeOfDay& when, std::string_view text) {
  const char* format = platform::Variant().trace_ms_left_aligned ? "[%02d:%02d:%02d.%-3d]" : "[%02d:%02d:%02d.%03d]";
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, format, when.hour, when.minute, when.second, when.millisecond);
  std::string line(prefix);
  line.append(text);
  line.push_back('\n');
  return line;
}

void SetTraceClock(std::function<platform::TimeOfDay()> clock) {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  state.clock = std::move(clock);
}

namespace {

std::atomic<bool> g_trace_enabled{true};

// The lines of this thread's open batch, if it has one.
thread_local std::string* t_batch = nullptr;

// How often the open trace file is checked for having been removed.
constexpr std::chrono::seconds kFileCheckInterval{1};

bool AppendLocked(TraceState& state, std::string_view lines) {
  const std::string path = PathLocked(state);
  if (path.size() >= PATH_MAX) return false;
  // A trace file removed while the program runs is made again, like one never made.
  const auto now = std::chrono::steady_clock::now();
  if (state.file && now - state.file_checked >= kFileCheckInterval) {
    struct stat info {};
    if (::fstat(state.file.Get(), &info) != 0 || info.st_nlink == 0) state.CloseFile();
    state.file_checked = now;
  }
  if (!state.file || state.file_path != path) {
    state.CloseFile();
    state.file = platform::OpenForAppend(path);
    if (!state.file) return false;
    state.file_path = path;
    state.file_checked = now;
  }
  if (!platform::WriteFully(state.file, platform::AsBytes(lines)).Complete()) {
    state.CloseFile();
    return false;
  }
  return true;
}

}  // namespace

TraceBatch::TraceBatch() : outermost_(t_batch == nullptr) {
  if (outermost_) t_batch = new std::string;
}

TraceBatch::~TraceBatch() {
  if (!outermost_) return;
  std::unique_ptr<std::string> lines(t_batch);
  t_batch = nullptr;
  if (lines->empty()) return;
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  AppendLocked(state, *lines);
}

void SetTraceEnabled(bool enabled) { g_trace_enabled.store(enabled, std::memory_order_relaxed); }

bool WriteTrace(std::string_view text) {
  if (!g_trace_enabled.load(std::memory_order_relaxed)) return true;
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  const std::string line = FormatTraceLine(state.clock ? state.clock() : platform::UtcTimeOfDay(), text);
  if (t_batch != nullptr) {
    t_batch->append(line);
    return true;
  }
  return AppendLocked(state, line);
}

void WriteTraceF(const char* format, ...) {
  if (!g_trace_enabled.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  WriteTrace(text);
}
