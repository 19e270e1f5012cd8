#include "logging/status_lines.h"

#include <array>
#include <cstdarg>
#include <mutex>

#include "logging/text_format.h"
#include "logging/trace_file.h"

namespace {

struct StatusRing {
  std::mutex lock;
  std::array<std::string, kStatusLineCount> lines;
  int newest = 0;
  // The last line began with '.': the monitor has not ended its line yet.
  bool line_open = false;
  StatusLineListener* listener = nullptr;
};

StatusRing& Ring() {
  static StatusRing ring;
  return ring;
}

bool BeginsWithDot(std::string_view text) { return !text.empty() && text.front() == '.'; }

void AddLocked(StatusRing& ring, std::string_view text) {
  ring.line_open = BeginsWithDot(text);
  ring.newest = (ring.newest + 1) % kStatusLineCount;
  std::string& slot = ring.lines[static_cast<std::size_t>(ring.newest)];
  slot.assign(text.substr(0, kStatusLineMaxChars));
  if (ring.listener != nullptr) ring.listener->PostTraceLine(ring.newest, slot);
  WriteTrace(text);
}

}  // namespace

void AddStatusLine(std::string_view text) {
  StatusRing& ring = Ring();
  std::lock_guard guard(ring.lock);
  AddLocked(ring, text);
}

void AddStatusLineOnOwnLine(std::string_view text) {
  StatusRing& ring = Ring();
  std::lock_guard guard(ring.lock);
  if (!ring.line_open && !BeginsWithDot(text)) {
    AddLocked(ring, text);
    return;
  }
  std::string broken("\n");
  broken += text;
  AddLocked(ring, broken);
}

void AddStatusLineF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  AddStatusLine(text);
}

void SetStatusLineListener(StatusLineListener* listener) {
  StatusRing& ring = Ring();
  std::lock_guard guard(ring.lock);
  ring.listener = listener;
}

int StatusLineIndex() {
  StatusRing& ring = Ring();
  std::lock_guard guard(ring.lock);
  return ring.newest;
}

std::string StatusLineAt(int slot) {
  StatusRing& ring = Ring();
  std::lock_guard guard(ring.lock);
  if (slot < 0 || slot >= kStatusLineCount) return {};
  return ring.lines[static_cast<std::size_t>(slot)];
}

void SetStatusLineIndex(int slot) {
  StatusRing& ring = Ring();
  std::lock_guard guard(ring.lock);
  ring.newest = ((slot % kStatusLineCount) + kStatusLineCount) % kStatusLineCount;
}
