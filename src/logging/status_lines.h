// Status lines: the short lines in which a session tells what it does. Each goes into a ring of the
// latest 20 (slot 0 is taken by the 20th line, so the first line of a run lands in slot 1), to the
// listener that shows them (the monitor), and to the trace file.
//
// Any thread may add lines. Lines are serialised: the ring, the listener and the trace file see
// them in one order, and the listener is called with that order's text, so a burst of more than
// 20 lines reaches it complete.
#pragma once

#include <string>
#include <string_view>

inline constexpr int kStatusLineCount = 20;
inline constexpr int kStatusLineMaxChars = 255;

// Receives each status line as it is added. Called on the adding thread with the status lines
// serialised: it must return quickly and must not add status lines itself.
class StatusLineListener {
 public:
  virtual ~StatusLineListener() = default;
  virtual void PostTraceLine(int slot, std::string_view text) = 0;
};

// Adds a line: next ring slot (at most 255 characters kept), the listener, the whole text to the
// trace file.
void AddStatusLine(std::string_view text);

// printf-style convenience for the many formatted status lines.
void AddStatusLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Adds a line that the monitor shows on a line of its own. The monitor continues its current line
// with a line that begins with '.' (progress marks) and ends it with the next line that does not;
// so this line is written with a line break in front when the monitor's line is still open (the
// last line began with '.') or when the line itself begins with '.', and it ends its own line.
void AddStatusLineOnOwnLine(std::string_view text);

// The listener that shows status lines (nullptr: none). The caller keeps it alive while it is set.
void SetStatusLineListener(StatusLineListener* listener);

// The ring: the slot of the newest line, and the text a slot holds.
[[nodiscard]] int StatusLineIndex();
[[nodiscard]] std::string StatusLineAt(int slot);

// Sets the slot of the newest line (the ISDN session starts its lines from slot 0 again).
void SetStatusLineIndex(int slot);
