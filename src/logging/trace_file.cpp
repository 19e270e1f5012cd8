#include "logging/trace_file.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "logging/text_format.h"
#include "logging/trace_stamp.h"
#include "platform/file_io.h"
#include "platform/program_variant.h"
#include "platform/unique_fd.h"

namespace {

// Batched lines go out at the latest when this much has gathered.
constexpr std::size_t kBatchBytes = 4096;

// How often the open trace file is checked for having been removed.
constexpr std::chrono::seconds kFileCheckInterval{1};

struct TraceState {
  std::mutex lock;
  std::string start_dir;
  std::string start_stamp;
  std::function<platform::TimeOfDay()> clock;
  UtcTimeOfDayCache utc;
  // Lines not yet written, in the order they came; the second of the first of them.
  std::string pending;
  int pending_second = 0;
  // The file stays open between writes (a transfer writes many lines a second).
  platform::UniqueFd file;
  std::string file_path;
  std::chrono::steady_clock::time_point file_checked;

  // Lines still waiting when the program ends are written then.
  ~TraceState() { (void)FlushLocked(); }

  void CloseFile() {
    file.Reset();
    file_path.clear();
  }

  [[nodiscard]] std::string PathLocked() const {
    const std::string_view pattern = platform::Variant().trace_file_pattern;
    std::string name;
    const auto stamp_at = pattern.find("%s");
    if (stamp_at == std::string_view::npos) {
      name.append(pattern);
    } else {
      name.append(pattern.substr(0, stamp_at));
      name.append(start_stamp);
      name.append(pattern.substr(stamp_at + 2));
    }
    // Without a start folder the file goes to the current folder, not to the root.
    return start_dir.empty() ? name : start_dir + "/" + name;
  }

  // Writes the pending lines; they are gone afterwards either way (a file that cannot be written
  // must not make them pile up). False when the file could not be opened or written.
  bool FlushLocked() {
    if (pending.empty()) return true;
    const bool written = AppendLocked(pending);
    pending.clear();
    return written;
  }

  bool AppendLocked(std::string_view lines) {
    const std::string path = PathLocked();
    if (path.size() >= PATH_MAX) return false;
    // A trace file removed while the program runs is made again, like one never made.
    const auto now = std::chrono::steady_clock::now();
    if (file && now - file_checked >= kFileCheckInterval) {
      struct stat info {};
      if (::fstat(file.Get(), &info) != 0 || info.st_nlink == 0) CloseFile();
      file_checked = now;
    }
    if (!file || file_path != path) {
      CloseFile();
      file = platform::OpenForAppend(path);
      if (!file) return false;
      file_path = path;
      file_checked = now;
    }
    if (!platform::WriteFully(file, platform::AsBytes(lines)).Complete()) {
      CloseFile();
      return false;
    }
    return true;
  }
};

TraceState& State() {
  static TraceState state;
  return state;
}

std::atomic<bool> g_trace_enabled{true};

// How many batches this thread has open.
thread_local int t_batch_depth = 0;

}  // namespace

void SetTraceLocation(std::string start_dir, std::string start_stamp) {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  (void)state.FlushLocked();  // lines written before belong to the old file
  state.start_dir = std::move(start_dir);
  state.start_stamp = std::move(start_stamp);
  state.CloseFile();
}

std::string TraceFilePath() {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  (void)state.FlushLocked();
  return state.PathLocked();
}

void FlushTrace() {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  (void)state.FlushLocked();
}

std::string MakeStartStamp(const platform::LocalStamp& when) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d", when.month, when.day, when.hour, when.minute);
  return stamp;
}

std::string FormatTraceLine(const platform::TimeOfDay& when, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  AppendTraceStamp(line, when, platform::Variant().trace_ms_left_aligned);
  line.append(text);
  line.push_back('\n');
  return line;
}

void SetTraceClock(std::function<platform::TimeOfDay()> clock) {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  state.clock = std::move(clock);
}

TraceBatch::TraceBatch() : outermost_(t_batch_depth == 0) { ++t_batch_depth; }

TraceBatch::~TraceBatch() {
  --t_batch_depth;
  if (outermost_) FlushTrace();
}

void SetTraceEnabled(bool enabled) {
  if (!enabled) FlushTrace();  // what was written while on still goes to the file
  g_trace_enabled.store(enabled, std::memory_order_relaxed);
}

bool WriteTrace(std::string_view text) {
  if (!g_trace_enabled.load(std::memory_order_relaxed)) return true;
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  const platform::TimeOfDay when = state.clock ? state.clock() : state.utc.Now();
  const bool new_second = !state.pending.empty() && when.second != state.pending_second;
  if (state.pending.empty()) state.pending_second = when.second;
  AppendTraceStamp(state.pending, when, platform::Variant().trace_ms_left_aligned);
  state.pending.append(text);
  state.pending.push_back('\n');
  if (t_batch_depth > 0 && state.pending.size() < kBatchBytes && !new_second) return true;
  return state.FlushLocked();
}

void WriteTraceF(const char* format, ...) {
  if (!g_trace_enabled.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  WriteTrace(text);
}
