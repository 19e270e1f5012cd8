#include "engine/core/trace_file.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "engine/core/text_format.h"
#include "platform/program_variant.h"

namespace {

struct TraceState {
  std::mutex lock;
  std::string start_dir;
  std::string start_stamp;
  std::function<platform::TimeOfDay()> clock;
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

bool WriteTrace(std::string_view text) {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  const std::string path = PathLocked(state);
  if (path.size() >= PATH_MAX) return false;
  const std::string line = FormatTraceLine(state.clock ? state.clock() : platform::UtcTimeOfDay(), text);
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  return (std::fclose(file) == 0) && written;
}

void WriteTraceF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  WriteTrace(text);
}
